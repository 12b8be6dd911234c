// The director's system commands an operator sends about its links to
// other nodes ("connect" and "close"), and the reading of the answer to
// "connect", shared by the exclusive pipes and the exclusive synchronous
// connections.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAMessage;
class KRAOperator;

namespace kra_agent {

// A packet of op with id, no target (the director runs it itself) and
// data/system/<command>/<name> = value; null without memory.
KRA_EXPORT KRAMessage* systemCommand(KRAOperator* op, const std::string& id, const char* command,
                                     const char* name, const std::string& value);

// The accesser name a "connect" answer gives: data/system/id when
// data/system holds no error; "" for a failure.
KRA_EXPORT std::string connectAnswer(KRAMessage* answer);

} // namespace kra_agent
