// Every absolute path and tool name of the platform that the system layer
// (and the runtime) reaches on the node, kept in one place: tests point the
// fixed paths into a temporary tree and script the tools, so the library runs
// on a node without the platform. A test fails on such a literal anywhere
// else in sys/ or runtime/. Later parts add their paths here, never beside.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>

namespace krasys_paths {

// Prefix of every fixed path of the node below (empty in production). Only
// code sets it (the tests, an example daemon), never the environment: a
// variable would let anyone who starts the agent move its view of the node.
extern KRA_EXPORT std::string root;

// root + path.
KRA_EXPORT std::string onNode(const char* path);

// ---- fixed paths of the node, each opened as root + path
// The node-wide platform configuration.
inline constexpr char kKRConfig[] = "/etc/sysconfig/kr";
// One configuration file per VE ("<veid>.conf") and the VEs' action scripts.
inline constexpr char kKRScriptsDir[] = "/etc/sysconfig/kr-scripts/";
// The platform's control device.
inline constexpr char kControlDevice[] = "/dev/krctl";
// The kernel's list of VEs with their states.
inline constexpr char kVEInfo[] = "/proc/kr/veinfo";
// Per-VE quota files: the prefix is followed by the VE identifier.
inline constexpr char kQuotaFilePrefix[] = "/var/krquota/quota.";
// -- direct access and VE statuses (begin)
// The node's mount table, where mounted VE roots are found.
inline constexpr char kMounts[] = "/proc/mounts";
// The prefix of the file that holds a split-node sample while it is read.
inline constexpr char kSampleTmpPrefix[] = "/tmp/tmp.file";
// -- direct access and VE statuses (end)

// ---- never prefixed
// A process of the node; a lock file names its owner's process id, which is
// looked up here whatever the root (the process is real).
inline constexpr char kProcDir[] = "/proc/";

// ---- tools, run through the child-process core; nothing repoints them
// (tests script them). A name without "/" is searched on the PATH.
inline constexpr char kKrctl[] = "krctl";
inline constexpr char kKrquota[] = "/usr/sbin/krquota";
inline constexpr char kKrmlocal[] = "krmlocal";
inline constexpr char kVeexec[] = "veexec";
inline constexpr char kKrnetstat[] = "krnetstat";
inline constexpr char kKrps[] = "krps";
inline constexpr char kRm[] = "rm";
inline constexpr char kSendmail[] = "sendmail";
// The agent's control script, which the runtime starts to bring the service
// director back.
inline constexpr char kKragentCtl[] = "kragent_ctl";
// -- direct access and VE statuses (begin)
// Computes the sample configuration of a node split into a number of VEs.
inline constexpr char kKrsplit[] = "krsplit";
// -- direct access and VE statuses (end)

// ---- paths inside a VE: joined to the VE's root, never prefixed
inline constexpr char kVEPasswd[] = "/etc/passwd";
inline constexpr char kVEGroup[] = "/etc/group";
// Distribution markers that choose a VE's service-manager flavour.
inline constexpr char kVESuseMarker[] = "/etc/sysconfig/suseconfig";
inline constexpr char kVEDebianMarker[] = "/etc/debian_version";

// ---- below a VE's private area, on the node's side
// The agent's own directory.
inline constexpr char kAgentDirInPrivate[] = "/kragent/";

} // namespace krasys_paths
