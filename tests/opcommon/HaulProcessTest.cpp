/*
 * Drives two toy hauls through a test router to a pool accesser of the toy haul operator, checking
 * each command's answer and the pool's busy count. The fixture builds the pool from the factory.
 * Then call packs a command tree, sends it from a client and returns the first reply that is
 * neither empty nor a progress report. Each answer's src/index is passed back as the next
 * command's dst/index, so init, do_stage and finish reach the process that create named.
 */
#include "common/AutoDestroy.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "opcommon/support/ToyHaul.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kraopcommontest::kToyHaul;
using kratest::within;

namespace {

// toyhaul in a pool of two processes, one of them heavy.
class HaulPoolFactory : public KRAOpFactory {
public:
    HaulPoolFactory() : KRAOpFactory(kToyHaul) {}
    KRAOperator* newOperator() override { return new kraopcommontest::ToyHaulOperator(); }
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserPool(owner, this, 2, 0, 1);
    }
};

// One haul's commands from a client through the router to the pool, each
// after create to the process create's answer named.
class HaulProcess : public testing::Test {
protected:
    void SetUp() override
    {
        router.start();
        router.keepReceived();
        // The cast holds because the factory's newAccesser always returns a KRAAccesserPool.
        pool = static_cast<KRAAccesserPool*>(router.addAccesser(&factory));
        ASSERT_NE(nullptr, pool);
        client = std::make_unique<kratest::TestClient>(&router, "client");
    }

    // The final or reserving answer of commands, its data rendered; index
    // takes its src/index. Progress and time-out reports are skipped.
    std::string call(const std::string& id, const std::string& commands, std::string* index)
    {
        KRAMessage* message = TreeBuilder::packet("data/" + std::string(kToyHaul) + "/" + commands);
        message->setID(id);
        message->setOrigin("client");
        message->setTarget(kToyHaul);
        message->setType(KRA_MSG_REQUEST);
        message->setTimeoutLimit(DRAHaulControlOperator::kHeavyTimeout);
        // An empty index, as on each haul's create, leaves dst/index out, so the pool picks a
        // process; otherwise the command is pinned to that process.
        if (!index->empty()) {
            KRAMessageIteratorPtr cursor(message->newIterator());
            TreeBuilder::add(cursor.get(), "dst/index=" + *index);
        }
        if (!client->send(message))
            return "not sent";
        // The handed-back create must be re-sent before any reply is read, or the loop below only
        // times out.
        if (commands == "create" && !queueAgain())
            return "not handed back";
        while (KRAMessage* reply = client->receive(10000)) {
            auto_destroy<KRAMessage> held(reply);
            std::string data = TreeBuilder::renderAt(reply, "/data");
            int type = 0;
            reply->getType(&type);
            // The prefix check covers 13 characters, exactly "data{progress"; a bare "data" render
            // carries no answer either.
            if (data.empty() || data == "data" || data.compare(0, 13, "data{progress") == 0)
                continue;
            KRAMessageIteratorPtr cursor(reply->newIterator());
            std::string served;
            if (cursor->getValue(&served, "/src/index") == 0)
                *index = served;
            // Only bits 16 and 1 of the type are kept: a reply typed 16|1 renders as "type 17",
            // one with only 16 as "type 16".
            return data + " type " + std::to_string(type & 17);
        }
        return "no answer";
    }

    // create asks for the heavy time-out: its process hands it back, and the
    // director would queue it again; the test router keeps it, so the test
    // does.
    bool queueAgain()
    {
        std::vector<KRAMessage*> back;
        if (!within(10000, [&] {
                back = router.takeReceived();
                return !back.empty();
            }))
            return false;
        bool sent = true;
        for (KRAMessage* message : back)
            sent = router.send(kToyHaul, message) && sent;
        return sent;
    }

    unsigned busy()
    {
        unsigned count = 0;
        // The busy count is read on the router's loop rather than the test thread.
        router.runOnLoop([&] { count = static_cast<unsigned>(pool->getBusyCount()); });
        return count;
    }

    kratest::TestRouter router;
    HaulPoolFactory factory;
    KRAAccesserPool* pool = nullptr;
    std::unique_ptr<kratest::TestClient> client;
};

TEST_F(HaulProcess, OneProcessServesTheHaulThenItsPool)
{
    const std::string op = kToyHaul;
    const std::string init = "init{param/value=v,target{address=n2,serializer_id=" +
                             std::string(kraopcommontest::kToyPeer) + ",index=3}}";
    // A second haul shows that the process freed by finish serves again.
    for (int haul = 0; haul < 2; ++haul) {
        SCOPED_TRACE(haul);
        std::string index;
        EXPECT_EQ("data{" + op + "{ok}} type 17", call("c", "create", &index));
        ASSERT_FALSE(index.empty());
        const std::string served = index;
        EXPECT_EQ("data{" + op + "{ok}} type 17", call("i", init, &index));
        EXPECT_EQ("data{" + op + "{ok}} type 17", call("s", "do_stage/name=record", &index));
        EXPECT_EQ(served, index);
        // Mid-haul exactly one pooled process is busy; after finish it drops to zero within five
        // seconds.
        EXPECT_EQ(1u, busy());
        EXPECT_EQ("data{" + op + "{value=v,ok}} type 16", call("f", "finish", &index));
        EXPECT_TRUE(within(5000, [&] { return busy() == 0; }));
    }
}

} // namespace
