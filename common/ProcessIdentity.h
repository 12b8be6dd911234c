// How a daemon of the agent shows itself to the system: its process title
// (rewritten over argv[0]) and its pid file.
#pragma once

#include "common/Compiler.h"

// Start of the title area (argv[0] of the daemon); null until set_original_argv0.
extern KRA_EXPORT char* original_argv0;
// Bytes of the title area that setproctitle may use: 20, or less when the
// process's argument and environment strings together are shorter.
extern KRA_EXPORT int argv0_size;

// Called by the daemon first thing with its argv[0]. Clears the argv[0] text,
// takes KRA_TMPDIR (or "") as ConfigChangedRoot, and moves the environment
// strings to copies of their own, so that titles written over the area behind
// argv[0] never reach what getenv and children see. The writable area runs
// from argv[0] to the end of the last original environment string when argv0
// is the process's real argv[0], else over argv0's own text only.
KRA_EXPORT void set_original_argv0(char* argv0);

// Writes "kra " and the formatted text as the process title (at most 19
// characters in all). set_original_argv0 must have run.
KRA_EXPORT void setproctitle(const char* format, ...) KRA_PRINTF(1, 2);

// Writes the process id in decimal, without a line end, to /var/run/<name>.pid,
// replacing the file. Failures are silent.
KRA_EXPORT void set_pid_file(const char* name);
