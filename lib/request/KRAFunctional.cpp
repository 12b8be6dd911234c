#include "lib/request/KRAFunctional.h"

// Out of line: the class's type information and table live in this library
// once, so a run-time type test sees one type in every library of a process.
KRAFunctional::~KRAFunctional()
{}
