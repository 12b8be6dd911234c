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
// code sets it, through setKRASystemRoot (sys/registration/KRASysFunctionality.h),
// never the environment: a variable would let anyone who starts the agent
// move its view of the node.
KRA_EXPORT const std::string& root();
// What setKRASystemRoot stores; the library's own, not exported.
void setRoot(const char* prefix);

// root + path.
KRA_EXPORT std::string onNode(const char* path);

// The Service VE: the service director runs in it, and its root holds the
// agent user's ssh identity.
inline constexpr int kServiceVE = 1;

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

// ---- template configuration files and the package builders
// The system's temporary directory, where scratch files named "tmp.file"
// plus a unique ending are made.
inline constexpr char kTmpDir[] = "/tmp/";

// ---- local template management
// One "<name>-<version>.conf" file per distribution the node knows.
inline constexpr char kDistsDir[] = "/etc/sysconfig/kr-scripts/dists/";

// ---- node information and logs (hardware node)
// The mount table and the kernel's figures of the node.
inline constexpr char kMtab[] = "/etc/mtab";
inline constexpr char kMemInfo[] = "/proc/meminfo";
inline constexpr char kCpuInfo[] = "/proc/cpuinfo";
inline constexpr char kStat[] = "/proc/stat";
inline constexpr char kLoadAvg[] = "/proc/loadavg";
inline constexpr char kNetDev[] = "/proc/net/dev";
// The distribution's release files, in the order they are tried.
inline constexpr char kAspLinuxRelease[] = "/etc/asplinux-release";
inline constexpr char kRedHatRelease[] = "/etc/redhat-release";
inline constexpr char kDebianVersion[] = "/etc/debian_version";
inline constexpr char kSuSERelease[] = "/etc/SuSE-release";
// The template tools' logs.
inline constexpr char kKrpkgLog[] = "/var/log/krpkgtools-shared.log";
inline constexpr char kKrpkgCacheLog[] = "/var/log/krpkgcache.log";
// ---- end of node information and logs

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
// The routing table, for the node's default gateway (hardware node).
inline constexpr char kRoute[] = "route";
inline constexpr char kRm[] = "rm";
inline constexpr char kSendmail[] = "sendmail";
// The agent's control script, which the runtime starts to bring the service
// director back.
inline constexpr char kKragentCtl[] = "kragent_ctl";
// -- direct access and VE statuses (begin)
// Computes the sample configuration of a node split into a number of VEs.
inline constexpr char kKrsplit[] = "krsplit";
// -- direct access and VE statuses (end)

// ---- the package tools of template packages
inline constexpr char kRpm[] = "rpm";
// Building takes rpmbuild: the rpm of current distributions refuses "-bb".
inline constexpr char kRpmBuild[] = "rpmbuild";
inline constexpr char kDpkgDeb[] = "dpkg-deb";

// ---- the platform's template tools, and rsync that receives a template
inline constexpr char kKrpkgls[] = "krpkgls";
inline constexpr char kKrpkgadd[] = "krpkgadd";
inline constexpr char kKrpkgrm[] = "krpkgrm";
inline constexpr char kKrpkgcache[] = "krpkgcache";
inline constexpr char kKrpkgpool[] = "/usr/sbin/krpkgpool";
inline constexpr char kKrlscache[] = "krlscache";
inline constexpr char kKrpkgcreat[] = "krpkgcreat";
inline constexpr char kRsync[] = "rsync";

// ---- paths inside a VE: joined to the VE's root, never prefixed
inline constexpr char kVEPasswd[] = "/etc/passwd";
inline constexpr char kVEGroup[] = "/etc/group";
// Distribution markers that choose a VE's service-manager flavour.
inline constexpr char kVESuseMarker[] = "/etc/sysconfig/suseconfig";
inline constexpr char kVEDebianMarker[] = "/etc/debian_version";

// ---- users and groups of a VE
// The node's authentication tool: a VE, a user and the password on its input.
inline constexpr char kKrauth[] = "krauth";
// Inside a VE, never prefixed: the account limits and, in the Service VE,
// each agent user's VE ranges with the file's next and previous versions.
inline constexpr char kVELoginDefs[] = "/etc/login.defs";
inline constexpr char kVERangeFile[] = "/etc/kragent.passwd";
inline constexpr char kVERangeFileNew[] = "/etc/kragent.passwd.tmp";
inline constexpr char kVERangeFileOld[] = "/etc/kragent.passwd.bak";
// The VE's own account tools, run inside it. A user's initial group is made
// and removed by the bare names, found on the VE's search path.
inline constexpr char kVEUseradd[] = "/usr/sbin/useradd";
inline constexpr char kVEUsermod[] = "/usr/sbin/usermod";
inline constexpr char kVEUserdel[] = "/usr/sbin/userdel";
inline constexpr char kVEGroupadd[] = "/usr/sbin/groupadd";
inline constexpr char kVEGroupmod[] = "/usr/sbin/groupmod";
inline constexpr char kVEGroupdel[] = "/usr/sbin/groupdel";
inline constexpr char kVEUserGroupadd[] = "groupadd";
inline constexpr char kVEUserGroupdel[] = "groupdel";
inline constexpr char kVEGpasswd[] = "/usr/bin/gpasswd";
inline constexpr char kVEChpasswd[] = "chpasswd";
// The login shell of every agent user of the Service VE: the agent console.
inline constexpr char kVEAgentShell[] = "/usr/sbin/kracon";

// ---- VE statistics and the local VE information
// Inside a VE, never prefixed: its login records, the tools whose output
// gives its host name, processes and uptime, and the file uptime is read from.
inline constexpr char kVEUtmp[] = "/var/run/utmp";
inline constexpr char kVEHostname[] = "hostname";
inline constexpr char kVEPs[] = "ps";
inline constexpr char kVECat[] = "cat";
inline constexpr char kVEUptime[] = "/proc/uptime";
// Inside the Service VE: the auto-reply texts of the mail and web services,
// and of any other service S as kVERespondDir S kVERespondSuffix.
inline constexpr char kVESmtpRespond[] = "/etc/exim/response.msg";
inline constexpr char kVEHttpRespond[] = "/var/kragent/uploads/http/index.html";
inline constexpr char kVERespondDir[] = "/etc/sysconfig/kragent/";
inline constexpr char kVERespondSuffix[] = ".respond";
// ---- end of VE statistics and the local VE information

// ---- VE control and repair mode
// The node's repair samples: the resource parameters a repair VE gets, and
// the mount and umount action scripts it is given.
inline constexpr char kRepairSampleConfig[] = "/etc/sysconfig/kr-scripts//repairve.conf";
inline constexpr char kMountRepairSample[] = "/etc/sysconfig/kr-scripts/mount-repair.sample";
inline constexpr char kUmountRepairSample[] = "/etc/sysconfig/kr-scripts/umount-repair.sample";
// In the agent's configuration directory: the repair VE's message of the day.
inline constexpr char kMotdSample[] = "motd.sample";
// Inside a VE, never prefixed: the files a repair VE takes over.
inline constexpr char kVEShadow[] = "/etc/shadow";
inline constexpr char kVEMotd[] = "/etc/motd";
// Below a VE's private area: its file tree as seen from the node.
inline constexpr char kTreeInPrivate[] = "/root";
// ---- end of VE control and repair mode

// ---- below a VE's private area, on the node's side
// The agent's own directory.
inline constexpr char kAgentDirInPrivate[] = "/kragent/";

// ---- migration, ssh keys and agent distribution
// The platform's migration tools: VEs from the source, VEs to the
// destination, templates from the source, templates to the destination.
inline constexpr char kKrmsrc[] = "krmsrc";
inline constexpr char kKrmdest[] = "krmdest";
inline constexpr char kKrmtemplate[] = "krmtemplate";
inline constexpr char kKrmdestmpl[] = "krmdestmpl";
// The agent's shell tool, which reads ("-g", on the node) and installs ("-s",
// inside the Service VE) the ssh keys of a user. Run as a tool, never prefixed.
inline constexpr char kKrshell[] = "/opt/kragent/bin/krshell";
// Packs a directory that is distributed to another node.
inline constexpr char kTar[] = "tar";
// This node's scratch archive of a distributed directory: the name is this
// template plus a unique ending; the remote copy keeps that name below the
// install prefix. Not prefixed: it is a scratch file, not part of the node.
inline constexpr char kDistributionTmpPrefix[] = "/tmp/tmp.file";
// Below the Service VE root (ConfigSveRoot): the agent's own public keys.
inline constexpr char kAgentIdentityPub[] = "/root/.ssh/identity.pub";
inline constexpr char kAgentRsaPub[] = "/root/.ssh/id_rsa.pub";
// On the remote node, below the install prefix.
inline constexpr char kRemoteAuthorizedKeys[] = "/home/kragent0/.ssh/authorized_keys";
inline constexpr char kRemoteAuthorizedKeys2[] = "/home/kragent0/.ssh/authorized_keys2";
inline constexpr char kRemotePostDistribute[] = "/var/kragent/distribution/post_distribute.sh";
// In the agent's variable directory (getAgentVarPath).
inline constexpr char kUninstallScript[] = "distribution/uninstall.sh";
// The remote agent's process, stopped before a distribution.
inline constexpr char kRemoteAgentProcess[] = "dragend";
// Owners of the distributed files: the programs, and the agent user's keys.
inline constexpr char kRemoteRootUser[] = "root";
inline constexpr char kRemoteAgentUser[] = "kragent0";
// ---- end of migration, ssh keys and agent distribution
// ---- local packages, snapshots and backups
// The template tools' configuration and the directory it is replaced in.
inline constexpr char kKrttConf[] = "/etc/krtt/krtt.conf";
inline constexpr char kKrttDir[] = "/etc/krtt/";
// The backup tools' configuration, in shell-variable form.
inline constexpr char kKrbackupConf[] = "/etc/krbackup.conf";
// The package tool, the backup tools and the console into the Service VE.
inline constexpr char kKrpkg[] = "krpkg";
inline constexpr char kKrbackup[] = "krbackup";
inline constexpr char kKrrestore[] = "krrestore";
inline constexpr char kKrshellcon[] = "krshellcon";
// ---- end of local packages, snapshots and backups
// ---- platform settings, redirect services and network classes
// One "<id>.conf" per redirect service.
inline constexpr char kRedirectDir[] = "/etc/krredirect.d/";
// The traffic classes of the platform's accounting and shaping scripts.
inline constexpr char kNetworksClasses[] = "/etc/sysconfig/kr-scripts/networks_classes";
// Tools: the platform's init script (run, never prefixed) and the kernel
// settings tool.
inline constexpr char kKrInitScript[] = "/etc/init.d/kr";
inline constexpr char kSysctl[] = "/sbin/sysctl";
// ---- end of platform settings, redirect services and network classes

// ---- service managers of a VE
// Tools run inside the VE (or on the node as VE 0) through veexec.
inline constexpr char kChkconfig[] = "chkconfig";
inline constexpr char kUpdateRcd[] = "update-rc.d";
inline constexpr char kVELs[] = "/bin/ls";
// Paths inside a VE: joined to the VE's root, never prefixed.
inline constexpr char kVEInitDir[] = "/etc/init.d/";
inline constexpr char kVESuseInitDir[] = "/etc/rc.d/";
inline constexpr char kVEIptablesNames[] = "/proc/net/ip_tables_names";
inline constexpr char kVELockSubsys[] = "/var/lock/subsys/";
// A VE's pid files (Debian style) and, opened as root + path, the node's own.
inline constexpr char kRunDir[] = "/var/run/";
// The links of a Debian dry run: run level and letter, or letter and number.
inline constexpr char kRcLevelLink[] = "/etc/rc%d.d/%c";
inline constexpr char kRcNumberLink[] = "/etc/rc%*d.d/%c%d";
// ---- end of service managers of a VE

// ---- VE firewall
// Inside a VE, never prefixed: the rules file, its directory, and where a
// file that could not be read is kept.
inline constexpr char kVEFirewallDir[] = "/etc/";
inline constexpr char kVEFirewallRules[] = "/etc/fwm.conf";
inline constexpr char kVEFirewallRulesBad[] = "/etc/fwm.conf.bad";
// The tool and the VE's init script that saves its state, run inside the VE.
inline constexpr char kIptables[] = "iptables";
inline constexpr char kVEIptablesInit[] = "/etc/init.d/iptables";
// Never prefixed: "/proc/self/fd/N" names what descriptor N stands for.
inline constexpr char kSelfFdDir[] = "/proc/self/fd/";
// ---- end of VE firewall
// ---- mounts and devices
// The kernel's file-system types and partitions, and the node's permanent
// mounts (the kernel's mount table is kMounts above).
inline constexpr char kFilesystems[] = "/proc/filesystems";
inline constexpr char kPartitions[] = "/proc/partitions";
inline constexpr char kFstab[] = "/etc/fstab";
// The template of a VE's mount and umount action scripts.
inline constexpr char kMountActionSample[] = "/etc/sysconfig/kr-scripts/mount-action.sample";
// The tools that mount and unmount on the node.
inline constexpr char kMount[] = "mount";
inline constexpr char kUmount[] = "umount";
// Never prefixed: a partition's device is this directory plus its name in
// the partition list. Mount reaches a checked directory as kSelfFdDir plus
// the number of a descriptor it inherits.
inline constexpr char kDevDir[] = "/dev/";
// ---- end of mounts and devices

// ---- director links to other nodes
// Below the Service VE root (ConfigSveRoot): the identity the director's
// links to other nodes log in with, as kRemoteAgentUser.
inline constexpr char kAgentLinkIdentity[] = "/home/kragent0/.ssh/id_rsa";
// ---- end of director links to other nodes

} // namespace krasys_paths
