#include "lib/haul/DRAHandle.h"

// Out of line: the type information lives in this library once, so the
// run-time type tests on handles agree in every library of a process.
DRAHandle::~DRAHandle()
{}
