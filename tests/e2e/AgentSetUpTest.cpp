// The example daemon's set-up without its director, in this process: the
// local implementations on a platform root with the node's direct access
// selected as the default one, which reads a VE's configuration file there;
// without the node vocabulary the selection is refused and the set-up stops.
#include "examples/agentd/AgentRoot.h"

#include "common/AgentPaths.h"
#include "common/ProcessIdentity.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

// The agent below root with the daemon's samples, and the platform root
// there: the ground of the daemon's first two phases.
void prepareAgentAt(const std::string& root)
{
    setenv("KRA_TMPDIR", root.c_str(), 1);
    static char title[] = "kra_e2e_setup";
    set_original_argv0(title);
    ASSERT_TRUE(kraagentd_root::prepareAgentDirectories(KRA_AGENTD_SAMPLES));
    ASSERT_TRUE(kraagentd_root::preparePlatformRoot(root));
}

TEST(AgentSetUp, TheDirectAccessIsTheDefaultAndReadsAVEConfiguration)
{
    kratest::TempDir root;
    EXPECT_IN_CHILD({
        ASSERT_NO_FATAL_FAILURE(prepareAgentAt(root.path()));
        ASSERT_TRUE(kratest::writeFile(root.file("etc/sysconfig/kr-scripts/101.conf"),
                                       "HOSTNAME=\"ve101.setup\"\n"));
        ASSERT_TRUE(kraagentd_root::startLocalImplementations());
        ASSERT_NE(veaccess, nullptr);
        EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(KRAVEAccess::direct()));
        std::unique_ptr<KRAVECore> ve(veaccess->getVE(101));
        ASSERT_NE(ve, nullptr);
        EXPECT_STREQ(ve->getHostname(), "ve101.setup");
    });
}

TEST(AgentSetUp, WithoutTheNodeVocabularyTheSelectionIsRefused)
{
    kratest::TempDir root;
    EXPECT_IN_CHILD({
        ASSERT_NO_FATAL_FAILURE(prepareAgentAt(root.path()));
        ASSERT_EQ(0, unlink(getAgentEtcPath("kragent.voc.linux")));
        EXPECT_FALSE(kraagentd_root::startLocalImplementations());
        EXPECT_EQ(veaccess, nullptr);
    });
}

} // namespace
