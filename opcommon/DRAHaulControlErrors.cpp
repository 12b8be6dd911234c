#include "opcommon/DRAHaulControlErrors.h"

// The texts are part of the wire: clients show them as they come.
KRAErrorMap::MapElem Map_DRAHaulControlErrors_Array[kDRAHaulControlErrorsCount] = {
    {kDRAHaulCantInit, "Can't init serializer"},
    {kDRAHaulCantCreate, "Can't create serializer"},
    {kDRAHaulCantCreateHandle, "Can't create handle"},
    {kDRAHaulUnknownStage, "Unknown stage '%s'"},
    {kDRAHaulStageFailed, "%s with id '%s' stage '%s' failed : %s"},
    {kDRAHaulConnectFailed, "Connect failed : %s"},
};

KRAErrorMap DRAHaulControlErrors(Map_DRAHaulControlErrors_Array, kDRAHaulControlErrorsCount);

namespace {

// Registered after the table above (same source, so constructed first).
struct RegisterHaulControlErrors {
    RegisterHaulControlErrors() { addErrorMap(&DRAHaulControlErrors); }
};
const RegisterHaulControlErrors registerHaulControlErrors;

} // namespace
