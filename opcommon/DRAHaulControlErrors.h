// The error codes and texts of the haul serializer operators (3301 to 3306).
// The texts are printf formats: whatever varies (a stage name, an error
// text) is always one of their arguments. The table joins the process-wide
// error list when the library loads.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAErrorMaps.h"

constexpr int kDRAHaulControlErrorsCount = 6;

enum DRAHaulControlErrorCode {
    kDRAHaulCantInit = 3301,
    kDRAHaulCantCreate = 3302,
    kDRAHaulCantCreateHandle = 3303,
    kDRAHaulUnknownStage = 3304,
    kDRAHaulStageFailed = 3305,
    kDRAHaulConnectFailed = 3306,
};

extern KRA_EXPORT KRAErrorMap::MapElem Map_DRAHaulControlErrors_Array[kDRAHaulControlErrorsCount];
extern KRA_EXPORT KRAErrorMap DRAHaulControlErrors;
