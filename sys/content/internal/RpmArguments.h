// A file's path as rpm is given it on its command line. rpm reads a package
// file argument again before it opens it: as shell-like words (quotes and
// backslashes taken off; blanks it keeps itself) and, when it holds a
// wildcard, a brace or a "~", as a pattern. A query of a package file
// (rpm -q -p) first reads it as macro text as well ("%" starts a macro,
// which may run a command; "%%" stands for one "%"), and reads a pattern's
// matches as macro text once more. So a quote and a backslash are escaped,
// a "%" too where rpm reads macros, and a path that no escaping brings
// through whole is refused. Used by the template packages and the package
// builders, the two places that hand rpm a package file.
#pragma once

#include <string>

namespace krasys_content {

// The argument that makes rpm open path itself, for an rpm run that reads
// it as macro text (rpm -q -p) or not (rpm -i); false when none does: the
// path holds a wildcard or a brace ("*", "?", "[", "{"), or, read as macro
// text, a "~" and a "%".
bool rpmFileArgument(const std::string& path, bool macroText, std::string& argument);

} // namespace krasys_content
