// What the local packages, snapshots, backups and services share about
// running the platform's tools: a caller's name becomes one word of a tool's
// vector only when the tool cannot take it for an option or split it, the
// vector is handed to the runner as pointers, and a run's wait status
// becomes the result the callers return.
#pragma once

#include "common/HWExec.h"

#include <string>
#include <vector>

namespace krasys_tools {

// Empty (the caller's "none" or "all"), or not starting with "-" and
// holding no blank, line break or other control character.
bool isToolWord(const std::string& word);
// 0 when word passes isToolWord; else code with "invalid <what> '<word>'"
// (what: "package name", "backup tag").
int checkToolWord(const std::string& word, const char* what, int code);

// The null-terminated pointer vector of a tool's words, valid while they live.
std::vector<const char*> argvPointers(const std::vector<std::string>& argv);

// The tool's exit code when it ended normally, else the raw status or the
// runner's negative code.
int exitCode(int status);

// Runs a tool with its output and error merged and collected (at most
// 100000 bytes); the wait status, negative when it did not start. A failure
// leaves the runner's text as the last error; output gets what was collected.
int runMerged(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts a tool in its own session and forgets it: 0, or the start's failure.
int startDetached(const std::vector<std::string>& argv);

// Reaps a child whose exec failed, keeping the start's text as the last error.
void reapFailedStart(GenExec& runner);

} // namespace krasys_tools
