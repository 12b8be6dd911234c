// Runs a test body in a child process whose agent paths and home directory
// lie in a fresh temporary directory: KRA_TMPDIR and HOME are set before
// anything reads them (agent paths and the per-user directory are fixed at
// their first use).
#pragma once

#include "common/ProcessIdentity.h"
#include "support/TestSupport.h"

#include <stdlib.h>

#include <functional>
#include <string>

namespace kralibtest {

// The child's exit code (0 when body passed), as kratest::runInChild gives it.
inline int runInTmpRoot(const std::function<void(const std::string& root)>& body)
{
    return kratest::runInChild([&] {
        kratest::TempDir root;
        setenv("KRA_TMPDIR", root.path().c_str(), 1);
        setenv("HOME", root.path().c_str(), 1);
        static char argv0[] = "kralib_tests";
        set_original_argv0(argv0);
        body(root.path());
    });
}

} // namespace kralibtest

#define EXPECT_IN_TMP_ROOT(root, body) \
    EXPECT_EQ(0, ::kralibtest::runInTmpRoot([&](const std::string& root) body))
