// Small file and node utilities that the system layer, the agent runtime and
// outside programs share: removing a directory tree without waiting,
// renaming, deep mkdir, the same-file-system test, the host-name check, the
// Service VE's client paths as seen from the node, and mail through the
// system's mail program. Results are 0 or -1 unless said otherwise; the
// texts named below become the last error (common/ErrorMessage.h).
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <string>

// Renames the tree (trailing "/" and "\" stripped) to a unique name beside
// it ("<path>.XXXXXX") and starts "rm -r -f -- <name>" detached, never
// waited for: 0 once the removal is started, when the path is already free
// and the contents go in the background. -1 with "can't generate tmp name :
// %s", "can't rename dir : %s" (the tree unchanged; also for a path that is
// empty once stripped) or "can't run dir removing : %s".
KRA_EXPORT int removeDirectory(const char* path);
// rename(2); -1 with the strerror text of errno ("%s"), errno kept.
KRA_EXPORT int renameFile(const char* from, const char* to);
// Creates every directory of path with mode; those that exist are fine.
// With lastIsFile set, the text after the last "/" names a file and is not
// created.
KRA_EXPORT int mkDeepDir(const char* path, mode_t mode, int lastIsFile);
// Whether two paths, existing or not yet, lie on one file system: 0 same
// device, 1 different, -1 undecided. A path that does not exist is probed by
// creating it as a new file (never through an existing name or link), or
// else its nearest existing parent; probe files are removed on return.
KRA_EXPORT int compareDestLocations(const char* first, const char* second);
// 1 when every character is a letter, a digit, "." or "-" (so "" too),
// else 0. No length or label rules.
KRA_EXPORT int isHostnameValid(const char* name);

// The client's upload directory, and its stream socket path, in the Service
// VE (VE 1) as seen from the node: VE 1's root followed by the paths of
// getClientUploadDir and getStreamSocketPath (common/AgentPaths.h), which
// make the directories. Every existing directory of that path below the root
// must be a real directory, not a link the VE could aim anywhere on the node:
// else -1 and nothing is made. The upload directory also makes VE 1's root
// the process's ConfigSveRoot; the socket path leaves it alone.
KRA_EXPORT int getClientUploadDirOutside(const std::string& client, std::string* path);
KRA_EXPORT int getStreamSocketPathOutside(const std::string& client, std::string* path);

// Hands a message to "sendmail -f <from> -t" ("sendmail -t" without a
// sender): "To: ", "From: " and "Subject: " lines (the last two when given),
// then the body unchanged. -1 without a recipient or body; -1 with
// "send_email: invalid header" and nothing run for a recipient, sender or
// subject holding CR or LF or a sender starting with "-"; -1 with
// "send_email failed : %s" and the program's error lines when it fails.
KRA_EXPORT int send_email(const char* to, const char* from, const char* subject,
                          const char* body);
