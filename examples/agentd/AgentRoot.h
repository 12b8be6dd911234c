// The ground the example daemon stands on before its director is built: the
// agent's directories below its root, a first kragent.conf, an empty
// platform root for the local implementations, and the checks that make
// loading plug-ins from the variable directory safe.
#pragma once

#include <string>

namespace kraagentd_root {

// The agent's directories (configuration and variable 0700, "plugins/" and
// "tmp/" 0755) and, when none exists, kragent.conf copied from sample.
// false with the reason on standard error.
bool prepareAgentDirectories(const std::string& sample);

// false when the variable directory, whose plug-ins the director loads,
// belongs to another user or may be written by group or others.
bool variableDirectoryIsSafe();

// The platform's configuration file and scripts directory under sysRoot,
// empty; krasys_paths::root then points there. false when they cannot be
// made.
bool preparePlatformRoot(const std::string& sysRoot);

// The descriptor limit raised to its hard limit: the epoll loop has no
// ceiling of its own, so the process's limit is the clients' ceiling.
void raiseDescriptorLimit();

} // namespace kraagentd_root
