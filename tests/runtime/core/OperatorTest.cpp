/*
 * Checks KRAOperator's own behaviour: the process title and group it sets up, the fields genPacket
 * writes, disconnect acting only on the operator's own accesser, and the calls that drop its
 * stored configuration. PlainOperator only destroys what it receives. titleOf reads a process
 * title from /proc, and countChildren counts named children of a message.
 */
#include "common/AutoDestroy.h"
#include "common/ProcessIdentity.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

namespace {

class PlainOperator : public KRAOperator {
public:
    using KRAOperator::KRAOperator;
    void handleIncoming(KRAMessage* message, KRAAccesser*) override { message->destroy(); }
};

std::string titleOf(pid_t pid)
{
    // /proc cmdline separates arguments with NUL bytes, so the title is the text before the first
    // one, or the whole text if there is none.
    std::string cmdline = kratest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.substr(0, cmdline.find('\0'));
}

int countChildren(KRAMessage* message, const std::string& name)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    int count = 0;
    // firstChild and nextSibling give 0 while a child of that name is found, so the loop counts
    // every match the cursor's walk reaches.
    for (int at = cursor->firstChild(name); at == 0; at = cursor->nextSibling(name))
        ++count;
    return count;
}

} // namespace

TEST(Operator, TitleAndOwnGroup)
{
    // Runs in a child, because the operator renames the process and makes it the leader of its own
    // group.
    EXPECT_IN_CHILD({
        set_original_argv0(program_invocation_name);
        PlainOperator op("alpha");
        EXPECT_EQ("kra [alpha]", titleOf(getpid()));
        EXPECT_EQ(getpid(), getpgrp());
        op.setID("beta");
        EXPECT_EQ("kra [beta]", titleOf(getpid()));
        EXPECT_STREQ("beta", op.getID());
    });
}

TEST(Operator, GenPacketWritesTargetOnlyWhenGiven)
{
    PlainOperator op;
    op.setID("director");
    // An empty target must produce no target element at all, not an empty one, while "client7"
    // produces exactly one.
    for (const std::string& target : {std::string(), std::string("client7")}) {
        auto_destroy<KRAMessage> packet(op.genPacket(target, 0, "0", 30003));
        ASSERT_TRUE(packet.get());
        EXPECT_EQ(target.empty() ? 0 : 1, countChildren(packet.get(), "target")) << target;
        EXPECT_EQ(target, packet->getTarget());
        EXPECT_EQ("director", packet->getOrigin());
        EXPECT_EQ(1, countChildren(packet.get(), "data"));
        std::string id;
        int version = 0;
        packet->getID(&id);
        packet->getVersion(&version);
        EXPECT_EQ("0", id);
        EXPECT_EQ(30003, version);
    }
}

// Disconnects one accesser from inside the loop, as a transport's loss does.
class DisconnectOnLoop : public KRATimeoutHandler {
public:
    // set(0, 0) lets the handler fire on the loop's first turn. ownAfter records the operator's
    // accesser right after the disconnect.
    DisconnectOnLoop(KRAOperator* op, KRAAccesser* accesser) : m_op(op), m_accesser(accesser)
    {
        set(0, 0);
    }
    void timeoutEvent(long, unsigned int) override
    {
        m_op->disconnect(m_accesser);
        ownAfter = m_op->getAccesser();
    }
    KRAAccesser* ownAfter = nullptr;

private:
    KRAOperator* m_op;
    KRAAccesser* m_accesser;
};

TEST(Operator, DisconnectActsOnlyOnTheOwnAccesser)
{
    kratest::TestRouter router;
    auto* own = new kratest::TestAccesser(&router);
    kratest::TestAccesser foreign(&router);
    router.initAccesser(own);
    // Only own is set as the router's accesser; foreign exists beside it, so disconnecting foreign
    // must leave own in place.
    DisconnectOnLoop foreignGoes(&router, &foreign);
    DisconnectOnLoop ownGoes(&router, own);
    ownGoes.set(1, 0); // the turn after: the first did not stop the loop
    router.getLoop()->addHandler(&foreignGoes);
    router.getLoop()->addHandler(&ownGoes);
    router.getLoop()->loop(); // returns only once stopped
    EXPECT_EQ(own, foreignGoes.ownAfter);
    // Disconnecting the own accesser clears it and stops the loop, which lets loop() return.
    EXPECT_EQ(nullptr, ownGoes.ownAfter);
    EXPECT_EQ(nullptr, router.getAccesser());
}

TEST(Operator, SetIDAndNullConfigurationDropTheConfiguration)
{
    PlainOperator op;
    auto_destroy<KRAMessage> configuration(kratest::newRequest("1", 0));
    op.setConfiguration(configuration.get());
    ASSERT_NE(nullptr, op.getConfiguration());
    EXPECT_NE(configuration.get(), op.getConfiguration()); // a reference of its own
    op.setID("renamed");
    EXPECT_EQ(nullptr, op.getConfiguration());
    op.setConfiguration(configuration.get());
    op.setConfiguration(nullptr);
    EXPECT_EQ(nullptr, op.getConfiguration());
}
