// Runs a test body in a child process whose agent paths and home directory
// lie in a fresh temporary directory: KRA_TMPDIR and HOME are set before
// anything reads them (agent paths and the per-user directory are fixed at
// their first use).
#pragma once

#include "common/ProcessIdentity.h"
#include "support/TestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kralibtest {

// The child's exit code (0 when body passed), as kratest::runInChild gives it.
// The root is made where place says (kratest::TempDir); with a folder name,
// it is a folder of that name inside the temporary directory (a name that
// holds a blank, a "%" or a comma tries what the agent's paths may hold).
inline int runInTmpRoot(const std::function<void(const std::string& root)>& body,
                        kratest::TempDir::Place place = kratest::TempDir::kInTmpDir,
                        const std::string& folderName = std::string())
{
    return kratest::runInChild([&] {
        kratest::TempDir base(place);
        const std::string root = folderName.empty() ? base.path() : base.path() + "/" + folderName;
        if (root != base.path() && mkdir(root.c_str(), 0700) != 0) {
            perror(root.c_str());
            _exit(1);
        }
        setenv("KRA_TMPDIR", root.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        static char argv0[] = "kralib_tests";
        set_original_argv0(argv0);
        body(root);
    });
}

// runInTmpRoot for a fixture whose sockets lie below the root (a director's,
// a client's stream socket): the root is a short folder of its own.
inline int runInSocketRoot(const std::function<void(const std::string& root)>& body)
{
    return runInTmpRoot(body, kratest::TempDir::kPlainPath);
}

} // namespace kralibtest

#define EXPECT_IN_TMP_ROOT(root, body) \
    EXPECT_EQ(0, ::kralibtest::runInTmpRoot([&](const std::string& root) body))
