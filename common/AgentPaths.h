// The agent's directories (variable data, configuration, logs), the per-client
// directories of a director, and the process-wide settings several subsystems share.
#pragma once

#include "common/Compiler.h"

#include <string>

// Root prefix of the variable and configuration paths; "" unless KRA_TMPDIR
// was set when set_original_argv0 ran.
extern KRA_EXPORT std::string ConfigChangedRoot;
// Root directory of the Service VE as seen from this process ("/" at load).
extern KRA_EXPORT std::string ConfigSveRoot;
// IP address of the Service VE ("127.0.0.1" at load).
extern KRA_EXPORT std::string ConfigSveIp;
// Roles of the director of a process, as ConfigRunAs holds them.
enum KRADirectorRole {
    KRA_RUN_AS_NONE = -1,     // no director in this process
    KRA_RUN_AS_OPERATION = 0, // the operation director
    KRA_RUN_AS_SERVICE = 1,   // the service director, in the Service VE
    KRA_RUN_AS_GENERIC = 2,   // the generic director
};
// Role of the director of this process (KRA_RUN_AS_NONE at load).
extern KRA_EXPORT int ConfigRunAs;

// Paths of name in the variable directory: prefix + "/var/kragent/" + "/" + name
// (the doubled slash is kept: callers and stored files see it). Each name is
// computed once; the returned text lives, unchanged, until the process ends.
// The prefix is fixed by the first variable path computed.
KRA_EXPORT const char* getAgentInstallPath(const char* name);
KRA_EXPORT const char* getAgentVarPath(const char* name);
// getAgentInstallPath of "/bin/" + name.
KRA_EXPORT const char* getAgentBinPath(const char* name);
// prefix + "/etc/sysconfig/kragent/" + name, cached like the variable paths.
KRA_EXPORT const char* getAgentEtcPath(const char* name);
// The log directory "/var/log/kragent/" whatever name is: no prefix, no cache.
KRA_EXPORT const char* getAgentLogPath(const char* name);

// True for a client name that may become one path component: letters, digits,
// '_', '.' and '-', not empty, not "." or "..".
KRA_EXPORT bool isValidClientName(const std::string& client);

// Appends the client's private directory (var path of "tmp", "/", client, "/")
// to *path and creates it with mode 0755. 0 when it was created or already is
// a real directory (not a symbolic link) owned by the effective uid; -1 on any
// other failure. A refused client name gives -1 and leaves *path unchanged.
KRA_EXPORT int getClientDir(const std::string& client, std::string* path);
// As getClientDir, with ConfigSveRoot as the prefix when *path is empty, then
// appends "/uploads/" and creates it the same way; 0 or -1.
KRA_EXPORT int getClientUploadDir(const std::string& client, std::string* path);
// As getClientUploadDir, then appends the stream socket name "stream"; 0 or -1.
KRA_EXPORT int getStreamSocketPath(const std::string& client, std::string* path);
