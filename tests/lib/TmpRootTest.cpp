// The temporary-root runner: the agent's paths and the per-user directory
// land under the fresh directory.
#include "lib/TmpRoot.h"

#include "common/AgentPaths.h"
#include "connection/internal/KeyDirectory.h"

#include <gtest/gtest.h>

TEST(TmpRootTest, AgentPathsAndHomeLieUnderTheRoot)
{
    EXPECT_IN_TMP_ROOT(root, {
        EXPECT_EQ(root, std::string(getenv("HOME")));
        EXPECT_EQ(0u, std::string(getAgentVarPath("vecache")).find(root));
        std::string keys = getKRDir();
        EXPECT_EQ(0u, keys.find(root));
        EXPECT_NE(std::string::npos, keys.find("/.kra/"));
    });
}
