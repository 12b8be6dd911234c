// The ground the example daemon stands on before its director is built: the
// root held by one daemon at a time, the agent's directories below it with a
// first kragent.conf and node vocabulary, the checks that make loading
// plug-ins from the variable directory safe, an empty platform root, and the
// local implementations with the VE access that answers the daemon's VE
// questions.
#pragma once

#include <string>

namespace kraagentd_root {

// The lock file's name in the root; it holds the serving daemon's pid.
constexpr char kLockName[] = "kra_agentd.pid";

// Makes root (only the directory itself) where it is absent and takes the
// root for this process until it ends: a write lock on root/kra_agentd.pid,
// which then holds this process's pid. false with one line on standard
// error: the root and the pid of the daemon that serves it, or why the lock
// file cannot be used.
bool lockRoot(const std::string& root);

// The agent's directories (configuration and variable 0700, "plugins/" and
// "tmp/" 0755) and, where none exists, kragent.conf and the node vocabulary
// kragent.voc.linux copied from the folder samples. false with the reason
// on standard error.
bool prepareAgentDirectories(const std::string& samples);

// false when the variable directory, whose plug-ins the director loads,
// belongs to another user or may be written by group or others.
bool variableDirectoryIsSafe();

// Warns, one line each, of what below the plug-in directory the director's
// loader never looks at, which it passes over without a word: a .so that
// is not in a folder of its own right below plugins/ (one at the top, or
// deeper down), and a symbolic link at the top, which it does not follow.
// The warnings go to the log: debug_level must be set.
void reportMisplacedPlugins();

// Points the local implementations at sysRoot (setKRASystemRoot) and makes
// the platform's configuration file and scripts directory there, empty where
// absent. false when they cannot be made.
bool preparePlatformRoot(const std::string& sysRoot);

// The local implementations registered in the functionality registry, and
// the node's direct access selected as the direct and the default access
// (veaccess). Selecting prepares the access from the node vocabulary: false,
// with the reason on standard error, when it cannot be.
bool startLocalImplementations();

// true when the platform root holds the Service VE (VE 1) with a root
// directory and an IP address, and the VE's root holds the folder the link
// makes its socket folder in, as the link to its director needs (the
// director ends the process without them). false with one line on standard
// error: what is missing and where.
bool serviceVEIsThere(const std::string& sysRoot);

// The descriptor limit raised to its hard limit: the epoll loop has no
// ceiling of its own, so the process's limit is the clients' ceiling.
void raiseDescriptorLimit();

} // namespace kraagentd_root
