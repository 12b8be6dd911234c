// Replacing a file whole: the new content goes to a new temporary file in
// the same directory, is flushed to the disk and renamed over the name, so
// a reader sees the old file or the new one, never half of one.
#pragma once

#include <functional>
#include <ostream>
#include <string>

// write fills the stream and returns false on failure. 0 when path holds
// the new content; -1 (path untouched, no temporary file left) otherwise.
int replaceFile(const std::string& path, const std::function<bool(std::ostream&)>& write);
