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
#include <functional>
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

// Runs body in a temporary root with the test vocabulary; this process's
// descriptors are back to their number once body has ended.
void inTmpRoot(const std::function<void(const std::string& root)>& body)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        kratest::testVocabulary();
        const int before = kratest::countOpenFds();
        body(root);
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

// A haul of bytes arrives whole and leaves nothing behind.
void expectWholeHaul(HaulNodes& linked, long long bytes = kHaulBytes)
{
    EXPECT_EQ(std::to_string(bytes) + " " + expectedChecksum(bytes), linked.haul(bytes));
    EXPECT_EQ("", linked.settle());
}

// A haul that is to fail: it ends within the request time-out and leaves
// nothing behind. Its result.
std::string failingHaul(HaulNodes& linked)
{
    auto started = std::chrono::steady_clock::now();
    std::string result = linked.haul();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kRequestTimeout));
    EXPECT_EQ("", linked.settle());
    return result;
}

} // namespace

TEST_F(HaulTwoNodes, APeerKilledMidHaulFailsItAndTheNextHaulSucceeds)
{
    inTmpRoot([](const std::string& root) {
        deserializerFactory.switches.dieAfter = 1 << 20;
        deserializerFactory.switches.deathMarker = root + "/died";
        HaulNodes linked(root); // n2's first deserializer dies after 1 MiB
        deserializerFactory.switches = kraopcommontest::ToySwitches();
        EXPECT_EQ("failed", failingHaul(linked).substr(0, 6));
        EXPECT_TRUE(std::filesystem::exists(root + "/died")); // it was the kill
        expectWholeHaul(linked);
    });
}

TEST_F(HaulTwoNodes, APeerWithoutItsStreamSocketFailsTheConnect)
{
    inTmpRoot([](const std::string& root) {
        HaulNodes linked(root);
        // n2's clients' directories become a file: no stream socket of the
        // link's client can be made there, so connect_internal finds none.
        const std::filesystem::path clients =
            std::filesystem::path(linked.nodes.n2Socket()).replace_filename("tmp");
        std::filesystem::remove_all(clients);
        { std::ofstream blocker(clients); }
        EXPECT_EQ("failed: Connect failed : Connect failed : ", failingHaul(linked));
        std::filesystem::remove(clients);
        std::filesystem::create_directories(clients);
        expectWholeHaul(linked);
    });
}

TEST_F(HaulTwoNodes, FourMiBArriveTwiceThroughTheRelay)
{
    inTmpRoot([](const std::string& root) {
        HaulNodes linked(root);
        for (int haul = 0; haul < 2; ++haul) {
            SCOPED_TRACE(haul);
            // finish gives both processes back to their pools, and the link
            // ends with its connection processes.
            expectWholeHaul(linked);
        }
    });
}

// The real ssh moves the toy's bytes at about a MiB a second here: one MiB
// keeps the case short. n2 is 127.1, the loopback address written short:
// the link's connection process listens below the Service VE's root in a
// folder named after the link, and the shorter name leaves the temporary
// folder more room within a socket address.
TEST_F(HaulTwoNodes, OneMiBArrivesThroughTheRealSsh)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([](const std::string& root) {
        kratest::testVocabulary();
        kratest::TwoNodesSshd sshd; // outlives the nodes
        HaulNodes linked(
            root,
            [&](HaulNodes& nodes) {
                return sshd.start(nodes.node, nodes.nodes.n2PipeSocket());
            },
            "127.1");
        if (!linked.skipReason.empty()) {
            fprintf(stderr, "skipped: %s\n", linked.skipReason.c_str());
            return;
        }
        expectWholeHaul(linked, 1 << 20);
    }));
}
