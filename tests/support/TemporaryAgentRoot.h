// The agent's variable and configuration paths of this whole process moved
// below a fresh temporary folder, removed at exit: for fuzz targets and
// benchmarks, which run many inputs in one process and so cannot fork a
// test root per case the way the tests do. Without it they would read and
// write the node's real agent folders.
#pragma once

#include "common/ProcessIdentity.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kratest {

// Makes the folder on the first call (later calls return it) and aborts
// when it cannot. Must run before anything asks for an agent path: the
// paths are cached on first use.
inline const std::string& useTemporaryAgentRoot(const char* program)
{
    static std::string root;
    if (!root.empty())
        return root;
    std::string pattern = std::string("/tmp/") + program + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        abort();
    root = pattern;
    setenv("KRA_TMPDIR", root.c_str(), 1);
    // The prefix is taken when the program's name is set; a copy of the
    // name, since the call clears the text it is given.
    static std::string title;
    title = program;
    set_original_argv0(title.data());
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

} // namespace kratest
