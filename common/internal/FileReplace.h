// Replacing a file whole: the new content goes to a file created beside it,
// takes the old file's mode and owner, reaches the disk and is renamed over
// the name, so a reader sees the old file or the new one, never half of one,
// and a crash after the rename never shows an empty file.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <functional>
#include <istream>
#include <string>

namespace kracommon_files {

// What replaceFile answers besides 0.
const int kNotWritten = -1; // path untouched, no temporary file left
const int kNotRenamed = -2; // the same, but the new content was complete

// write fills the stream and returns false on failure. A path that does not
// exist yet becomes a file of newMode owned by the caller. errno tells the
// failing step's cause; temporary, when given, the name the new content had
// (for a caller's error text). keptMode masks the old file's mode (0600
// keeps a secret the new content holds from the group and others).
KRA_EXPORT int replaceFile(const std::string& path,
                           const std::function<bool(std::iostream&)>& write, mode_t newMode,
                           std::string* temporary = nullptr, mode_t keptMode = 07777);

} // namespace kracommon_files
