// Messages an operator read outside its loop (during a synchronous wait)
// that belong to its ordinary handling: they are handed to the operator on
// the next turn of its loop, after the command that waited has ended, so
// that a request never runs inside another one.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <vector>

class KRAMessage;
class KRAOperator;

namespace kra_agent {

// Takes the messages; without a loop they are handed over at once.
KRA_EXPORT void giveBack(KRAOperator* op, std::vector<KRAMessage*> messages);

} // namespace kra_agent
