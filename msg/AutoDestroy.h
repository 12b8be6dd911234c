// Kept so that programs built against this path still build: the holder lives in common/.
#pragma once
#include "common/AutoDestroy.h"
