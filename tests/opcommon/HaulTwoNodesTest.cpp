// A haul from end to end across two nodes: a client drives the toy
// serializer on n1 and the toy deserializer on n2 through the haul control,
// and n1's serializer joins its peer over n1's link to n2 (the relay standing
// in for ssh, or the real ssh), so the bytes cross both directors' stream
// hand-over.
#include "opcommon/support/HaulNodes.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "runtime/support/TwoNodesSshd.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using kraopcommontest::deserializerFactory;
using kraopcommontest::expectedChecksum;
using kraopcommontest::HaulNodes;
using kraopcommontest::kHaulBytes;
using kraopcommontest::kRequestTimeout;
using kraopcommontest::serializerFactory;

namespace {

class HaulTwoNodes : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kratest::extraTestFactories() = {&serializerFactory, &deserializerFactory};
    }
};

} // namespace

TEST_F(HaulTwoNodes, APeerKilledMidHaulFailsItAndTheNextHaulSucceeds)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        deserializerFactory.switches.dieAfter = 1 << 20;
        deserializerFactory.switches.deathMarker = root + "/died";
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root); // n2's first deserializer dies after 1 MiB
            deserializerFactory.switches = kraopcommontest::ToySwitches();
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ("failed", linked.haul().substr(0, 6));
            EXPECT_TRUE(std::filesystem::exists(root + "/died")); // it was the kill
            EXPECT_LT(std::chrono::steady_clock::now() - started,
                      std::chrono::seconds(kRequestTimeout));
            EXPECT_EQ("", linked.settle());
            EXPECT_EQ(std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes),
                      linked.haul());
            EXPECT_EQ("", linked.settle());
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

TEST_F(HaulTwoNodes, APeerWithoutItsStreamSocketFailsTheConnect)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root);
            // n2's clients' directories become a file: no stream socket of
            // the link's client can be made there, so connect_internal finds
            // none.
            const std::filesystem::path clients =
                std::filesystem::path(linked.nodes.n2Socket()).replace_filename("tmp");
            std::filesystem::remove_all(clients);
            { std::ofstream blocker(clients); }
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ("failed: Connect failed : Connect failed : ", linked.haul());
            EXPECT_LT(std::chrono::steady_clock::now() - started,
                      std::chrono::seconds(kRequestTimeout));
            EXPECT_EQ("", linked.settle());
            std::filesystem::remove(clients);
            std::filesystem::create_directories(clients);
            EXPECT_EQ(std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes),
                      linked.haul());
            EXPECT_EQ("", linked.settle());
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

TEST_F(HaulTwoNodes, FourMiBArriveTwiceThroughTheRelay)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root);
            const std::string expected =
                std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes);
            for (int haul = 0; haul < 2; ++haul) {
                SCOPED_TRACE(haul);
                EXPECT_EQ(expected, linked.haul());
                // finish gave both processes back to their pools, and the
                // link ended with its connection processes.
                EXPECT_EQ("", linked.settle());
            }
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

// The real ssh moves the toy's bytes at about a MiB a second here: one MiB
// keeps the case short.
TEST_F(HaulTwoNodes, OneMiBArrivesThroughTheRealSsh)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        kratest::TwoNodesSshd sshd; // outlives the nodes
        HaulNodes linked(
            root,
            [&](HaulNodes& nodes) {
                return sshd.start(nodes.node, nodes.nodes.n2PipeSocket());
            },
            "127.0.0.1");
        if (!linked.skipReason.empty()) {
            fprintf(stderr, "skipped: %s\n", linked.skipReason.c_str());
            return;
        }
        EXPECT_EQ(std::to_string(1 << 20) + " " + expectedChecksum(1 << 20), linked.haul(1 << 20));
        EXPECT_EQ("", linked.settle());
    }));
}
