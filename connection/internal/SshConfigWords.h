// How a value becomes one word of an ssh configuration line, the form the
// ssh client reads in an -o option and sshd in its configuration file: the
// one rule by which the links and the backup tools hand ssh their
// known-hosts file.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>

namespace kraconnection_ssh {

// value as one word: in double quotes where it holds a blank, a quote or a
// backslash, with a double quote or backslash inside escaped.
KRA_EXPORT std::string configWord(const std::string& value);

// A path in an option where ssh expands %-tokens (UserKnownHostsFile,
// AuthorizedKeysFile): each "%" of the path doubled, then one word.
KRA_EXPORT std::string configPath(const std::string& path);

// The option "UserKnownHostsFile=<path>" that keeps ssh's host keys in the
// one file path.
KRA_EXPORT std::string knownHostsOption(const std::string& path);

} // namespace kraconnection_ssh
