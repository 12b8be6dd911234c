// The runtime's error codes and their texts: what directors, operators and
// client connections put in the error elements they answer with. The texts
// are printf formats whose arguments the caller gives. The table joins the
// process-wide error list when libkra loads, so that code which formats an
// error by number finds these texts without naming the table.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAErrorMaps.h"

// Codes 1 to 3, 300 to 312 and 400 to 426.
constexpr int kKRAErrorsCount = 43;

extern KRA_EXPORT KRAErrorMap::MapElem Map_KRAErrors_Array[kKRAErrorsCount];
extern KRA_EXPORT KRAErrorMap KRAErrors;
