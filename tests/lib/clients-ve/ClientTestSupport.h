// Fixtures of the client tests: a proxy bound to a test node whose fake
// director records what it receives, and messages built from one-line trees.
#pragma once

#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kralibtest {

typedef std::unique_ptr<KRAMessage, void (*)(KRAMessage*)> OwnedMessage;

// A packet holding tree below its root (see TreeBuilder), released at the
// end of its holder's scope.
inline OwnedMessage treeMessage(const std::string& tree)
{
    return OwnedMessage(TreeBuilder::packet(tree), [](KRAMessage* m) {
        if (m)
            m->destroy();
    });
}

// The last packet the director of node received ({} when none).
inline FakeDirector::Packet lastSentTo(TestHWNode& node)
{
    if (node.pipeCount() == 0)
        return FakeDirector::Packet();
    std::vector<FakeDirector::Packet> packets = node.directorAt(0).packets();
    return packets.empty() ? FakeDirector::Packet() : packets.back();
}

// How many packets the director of node received.
inline size_t sentCountTo(TestHWNode& node)
{
    return node.pipeCount() ? node.directorAt(0).packets().size() : 0;
}

// P is a client proxy constructed from its node, whose director speaks
// the given protocol version (the text form below the binary one).
template <class P>
class ClientFixture : public ::testing::Test {
protected:
    explicit ClientFixture(int version = FakeDirector::kBinaryVersion)
        : node(new TestHWNode("", version)), client(node.get())
    {}

    // The last packet the node's director received ({} when none).
    FakeDirector::Packet lastSent() { return lastSentTo(*node); }
    size_t sentCount() { return sentCountTo(*node); }

    Ref<TestHWNode> node;
    P client;
};

} // namespace kralibtest
