// The ground the example daemon stands on before its director is built: the
// agent's directories below its root with a first kragent.conf and node
// vocabulary, the checks that make loading plug-ins from the variable
// directory safe, an empty platform root, and the local implementations
// with the VE access that answers the daemon's VE questions.
#pragma once

#include <string>

namespace kraagentd_root {

// The agent's directories (configuration and variable 0700, "plugins/" and
// "tmp/" 0755) and, where none exists, kragent.conf and the node vocabulary
// kragent.voc.linux copied from the folder samples. false with the reason
// on standard error.
bool prepareAgentDirectories(const std::string& samples);

// false when the variable directory, whose plug-ins the director loads,
// belongs to another user or may be written by group or others.
bool variableDirectoryIsSafe();

// Points the local implementations at sysRoot (setKRASystemRoot) and makes
// the platform's configuration file and scripts directory there, empty where
// absent. false when they cannot be made.
bool preparePlatformRoot(const std::string& sysRoot);

// The local implementations registered in the functionality registry, and
// the node's direct access selected as the direct and the default access
// (veaccess). Selecting prepares the access from the node vocabulary: false,
// with the reason on standard error, when it cannot be.
bool startLocalImplementations();

// The descriptor limit raised to its hard limit: the epoll loop has no
// ceiling of its own, so the process's limit is the clients' ceiling.
void raiseDescriptorLimit();

} // namespace kraagentd_root
