// The one way the runtime writes a whole packet into its log: the text form
// with the values of secret elements (passwords, keys, tickets, sessions)
// replaced by "***", so that no log shows them.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRAMessage;

namespace kra_dump {

// The text of message with every secret value hidden; message itself is not
// changed. "" when the message cannot be read.
KRA_EXPORT std::string packetText(KRAMessage* message);

// True when the element at the end of path (the names from the root down to
// it) holds a secret: the one table of them, for every place that hides one.
KRA_EXPORT bool isSecret(const std::vector<std::string>& path);

} // namespace kra_dump
