// Every absolute path this library reaches on the host, kept in one place so
// that tests and ports see at a glance what the agent touches outside its prefix.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

namespace kracommon_paths {

// Variable data (sockets, plug-ins, client directories, the VE cache); the
// root prefix from KRA_TMPDIR goes in front of it.
inline constexpr char kVarDir[] = "/var/kragent/";

// Configuration files; prefixed like the variable directory.
inline constexpr char kEtcDir[] = "/etc/sysconfig/kragent/";

// Daily log files; never prefixed.
inline constexpr char kLogDir[] = "/var/log/kragent/";

// Pid files are kRunDir + name + kPidSuffix; never prefixed.
inline constexpr char kRunDir[] = "/var/run/";
inline constexpr char kPidSuffix[] = ".pid";

// Kernel view of this process: start and end of its argument and environment areas.
inline constexpr char kProcSelfStat[] = "/proc/self/stat";

} // namespace kracommon_paths
