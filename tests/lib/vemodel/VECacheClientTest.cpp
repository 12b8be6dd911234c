// The client-side VE cache: the writer seeded as node initialisation does it
// and kept current by subscription messages, its listeners, stores that
// fail, the reader over the writer's live space, the ve_cache proxy, and a
// reader thread following the writer.
#include "lib/vemodel/ClientCacheTestSupport.h"

#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/vemodel/KRAVECacheAgent.h"
#include "lib/vemodel/KRAVECacheOperator.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace kraclientcache;
using kralibtest::eventually;

namespace {

// The dump of a freshly seeded cache: the node configuration, then for each VE its id, status,
// hostname and alerts. Every row that must leave the cache untouched expects this text.
const char kSeeded[] = "kr=root0; 101 5.0 a101 [P1,Q0,R2]; 102 5.0 b102 [T1]";

// A writer on a test node, seeded as node initialisation seeds it (node
// configuration; ids 101, 102; configurations with statuses; two alert
// steps; a configuration update), with a recording listener registered.
struct SeededCache {
    // The clock is set before any store, because the writer stamps configuration entries with it.
    SeededCache() : node(new CacheNode), writer(new TestWriter(node.get()))
    {
        clock.set(1000);
        EXPECT_EQ(writer->init(), 0);
        node->setWriter(writer.get());
        // The node configuration is packed in the scratch space, apart from the writer's own
        // buffers.
        KRADirectKRConfigPacker kr(scratch.get());
        kr.setParameter("VE_ROOT", "root0");
        EXPECT_EQ(writer->updateKRConfig(kr), 0);
        IDRangeArray ids;
        // The two-argument insert adds the range from 101 to 102.
        ids.insert(101, 102);
        EXPECT_EQ(writer->setIDList(ids), 0);
        // The mask-3 pass gives both VEs a hostname and state 5. The mask-4 passes give them their
        // alerts. The final mask-1 pass renames 102 to b102, which is what kSeeded shows.
        EXPECT_EQ(apply({{101, "a101", 5, {}}, {102, "a102", 5, {}}}, 3), 0);
        EXPECT_EQ(apply({{101, nullptr, 5, {{"P", 1}, {"Q", 0}, {"R", 2}}}}, 4), 0);
        EXPECT_EQ(apply({{102, nullptr, 5, {{"T", 1}}}}, 4), 0);
        EXPECT_EQ(apply({{102, "b102", 5, {}}}, 1), 0);
        // The listener is subscribed last, so seeding tells it nothing.
        EXPECT_EQ(writer->subscribe(&listener), 0);
    }
    ~SeededCache()
    {
        // The writer is detached from the node before it is stopped, so it can no longer be
        // reached through the node while it stops.
        node->setWriter(nullptr);
        writer->stop();
    }

    struct Part {
        int veid;
        const char* hostname; // null: configuration left unchanged
        int state;
        std::vector<std::pair<const char*, int>> alerts;
    };
    // updateVECoreList with cores built in a space of their own.
    int apply(const std::vector<Part>& parts, int mask)
    {
        // Cores are built in the scratch space, not in the writer's space; the mask is passed
        // through unchanged to select what the writer stores.
        KRAVECoreList cores(true);
        for (const Part& part : parts) {
            auto* core = new KRAVECore(part.veid, scratch.get());
            if (part.hostname)
                core->setHostname(part.hostname);
            core->setStatus(KRAVEStatus(part.state, 0));
            for (const auto& alert : part.alerts)
                core->alerts.push_back(makeAlert(alert.first, alert.second));
            cores[part.veid] = core;
        }
        return writer->updateVECoreList(cores, mask);
    }
    // The stamp of the VE's configuration entry.
    KRAModTime stampOf(int veid)
    {
        // Reads the VE list straight from the writer's current buffers and head; a VE that is not
        // cached yields a default stamp.
        KRAVEList list(writer->getAccessBufs(), writer->getHead()->veList(), nullptr);
        auto it = list.find(veid);
        return it == list.end() ? KRAModTime() : list.getByIndex(it.position())->config().mtime;
    }

    kratest::FakeClock clock; // stamps the configuration entries
    ReaderHooks hooks;
    std::unique_ptr<KRAVMAccessBufs> scratch{newInMemoryAccessBufs()};
    Ref<CacheNode> node;
    Ref<TestWriter> writer;
    RecordingListener listener;
};

typedef std::vector<std::string> Lines;

} // namespace

TEST(ClientCacheWriter, SeedingAsNodeInitialisationDoes)
{
    SeededCache cache;
    EXPECT_EQ(dump(*cache.writer), kSeeded);
    EXPECT_EQ(cache.writer->getHead()->config().mtime.counter, 1);
}

// Each row starts from a freshly seeded cache and hands one message to the
// writer: what the cache holds afterwards and what the listener was told.
TEST(ClientCacheWriter, SubscriptionMessages)
{
    const std::string status = "ve_status_subscription";
    const std::string conf = "ve_conf_subscription";
    const std::string alerts = "alerts_subscription";
    const std::string kr = "kr_conf_subscription";
    // A message that fails anywhere leaves the cache as seeded and tells nothing, even for items
    // before the failing one. Told lines show old>new: status figures, or hostnames with - for
    // none; a VE seen for the first time reports an old status of 1.0.
    struct Row {
        const char* name;
        std::string target;
        std::string tree;
        std::string cache;
        Lines told;
    } rows[] = {
        {"a status item without veid drops the whole message",
         status,
         "data{ve_status{veid=101,new{state=down}},ve_status{veid=102,new{state=down}},"
         "ve_status{new{state=running}}}",
         kSeeded,
         {}},
        {"statuses apply in order, a new VE gets an entry",
         status,
         "data{ve_status{veid=101,old{state=running},new{state=down,transition=stopping}},"
         "ve_status{veid=104,new{state=mounted}}}",
         "kr=root0; 101 3.5 a101 [P1,Q0,R2]; 102 5.0 b102 [T1]; 104 4.0 - []",
         {"status 101 5.0>3.5", "status 104 1.0>4.0"}},
        {"a change to configured removes the entry",
         status,
         "data{ve_status{veid=102,old{state=running},new{state=configured}}}",
         "kr=root0; 101 5.0 a101 [P1,Q0,R2]",
         {"status 102 5.0>2.0"}},
        {"an absent change for an uncached VE stores nothing and is told",
         status,
         "data{ve_status{veid=300}}",
         kSeeded,
         {"status 300 1.0>1.0"}},
        {"alerts merge: received first, then old ones of non-zero type and other names",
         alerts,
         "data{alerts{veid=101,alert{name=R,type=2},alert{name=S,type=1}}}",
         "kr=root0; 101 5.0 a101 [R2,S1,P1]; 102 5.0 b102 [T1]",
         {"alerts 101 R,S"}},
        {"an alerts item without veid drops the whole message",
         alerts,
         "data{alerts{veid=102,alert{name=U,type=1}},alerts{alert{name=V,type=1}}}",
         kSeeded,
         {}},
        {"unreadable alerts drop the whole message",
         alerts,
         "data{alerts{veid=102,alert{name=U,type=1}},alerts{veid=101,alert{name=V}}}",
         kSeeded,
         {}},
        {"configurations in ascending order, a new VE gets an entry",
         conf,
         "data{ve_conf{veid=103,config{hostname=c103}},ve_conf{veid=101,config{hostname=n101}}}",
         "kr=root0; 101 5.0 n101 [P1,Q0,R2]; 102 5.0 b102 [T1]; 103 1.0 c103 []",
         {"config 101 a101>n101", "config 103 ->c103"}},
        {"a configuration that does not report itself modified stores nothing",
         conf,
         "data{ve_conf{veid=101,config}}",
         kSeeded,
         {}},
        {"a configuration that fails to read drops the whole message",
         conf,
         "data{ve_conf{veid=101,config{hostname=n101}},ve_conf{veid=102,config{hostname=broken}}}",
         kSeeded,
         {}},
        {"a configuration item without config drops the message",
         conf,
         "data{ve_conf{veid=101}}",
         kSeeded,
         {}},
        {"node configuration",
         kr,
         "data{kr_conf{config{parameter{name=VE_ROOT,value=root1}}}}",
         "kr=root1; 101 5.0 a101 [P1,Q0,R2]; 102 5.0 b102 [T1]",
         {"kr root1"}},
        {"node configuration whose parameters fail to read",
         kr,
         "data{kr_conf{config{parameter{name=VE_ROOT}}}}",
         kSeeded,
         {}},
        {"node configuration without config", kr, "data{kr_conf}", kSeeded, {}},
        {"another target is ignored",
         "other_subscription",
         "data{ve_status{veid=102,new{state=configured}}}",
         kSeeded,
         {}},
        {"a message without data is dropped", status, "ve_status{veid=102}", kSeeded, {}},
    };
    // Each row gets a freshly seeded cache, so rows cannot affect one another.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeededCache cache;
        // subscriptionMessage builds a message for the target, with the tree as its data.
        KRAMessage* message = subscriptionMessage(row.target, row.tree);
        ASSERT_NE(message, nullptr);
        cache.writer->handle(message); // the writer destroys it (LeakSanitizer checks)
        EXPECT_EQ(dump(*cache.writer), row.cache);
        // lines gives what the recording listener logged, one line per notification, in order.
        EXPECT_EQ(cache.listener.lines(), row.told);
    }
}

TEST(ClientCacheWriter, EmptyHookDropsTheMessage)
{
    SeededCache cache;
    // Clearing the configuration parsing hook makes the ve_conf item unreadable, so the whole
    // message is dropped.
    KRAVEMessageHooks::table().parseVEConfigHook = nullptr;
    cache.writer->handle(subscriptionMessage("ve_conf_subscription",
                                             "data{ve_conf{veid=101,config{hostname=n101}}}"));
    EXPECT_EQ(dump(*cache.writer), kSeeded);
    EXPECT_TRUE(cache.listener.lines().empty());
}

TEST(ClientCacheWriter, CoreListMasks)
{
    SeededCache cache;
    // Status: the old status told is always nonexistent.
    ASSERT_EQ(cache.apply({{101, nullptr, 3, {}}}, 2), 0);
    // Bits 4 and 8: the received list replaces the cached one.
    ASSERT_EQ(cache.apply({{101, nullptr, 3, {{"S", 1}}}}, 12), 0);
    // Mask 12 replaced 101's alerts with just S1, while the earlier mask-2 pass had set its status
    // to 3.0.
    EXPECT_EQ(dump(*cache.writer), "kr=root0; 101 3.0 a101 [S1]; 102 5.0 b102 [T1]");
    EXPECT_EQ(cache.listener.lines(), Lines({"status 101 1.0>3.0", "alerts 101 S"}));
}

TEST(ClientCacheWriter, SetIDListAddsAndNeverRemoves)
{
    SeededCache cache;
    IDRangeArray ids;
    ids.insert(101);
    ids.insert(103);
    // setIDList adds 103 with a default status and no hostname, and leaves 102, which is absent
    // from the new list, in place.
    ASSERT_EQ(cache.writer->setIDList(ids), 0);
    EXPECT_EQ(dump(*cache.writer),
              "kr=root0; 101 5.0 a101 [P1,Q0,R2]; 102 5.0 b102 [T1]; 103 1.0 - []");
    // getVECoreList returns a list that the caller owns, here held by unique_ptr.
    std::unique_ptr<KRAVECoreList> cores(cache.writer->getVECoreList());
    ASSERT_TRUE(cores);
    EXPECT_EQ(cores->size(), 3u);
    EXPECT_STREQ(cores->at(102)->getHostname(), "b102");
}

TEST(ClientCacheWriter, ConfigurationCounterNeverResets)
{
    SeededCache cache;
    KRAModTime before = cache.stampOf(101);
    // The configuration is built in scratch space, apart from the writer's buffers.
    KRAVEConfig config(nullptr, cache.scratch.get(), -1);
    config.setHostname("n101");
    // Each update bumps the counter even when the hostname is unchanged, and the listener is told
    // each time.
    ASSERT_EQ(cache.writer->updateVEConfig(101, config), 0);
    ASSERT_EQ(cache.writer->updateVEConfig(101, config), 0);
    EXPECT_EQ(cache.stampOf(101).counter, before.counter + 2);
    // After the clock advances, the time follows it, yet the counter keeps climbing instead of
    // resetting as a plain KRAModTime assignment would.
    cache.clock.set(1001);
    ASSERT_EQ(cache.writer->updateVEConfig(101, config), 0);
    EXPECT_EQ(cache.stampOf(101).counter, before.counter + 3);
    EXPECT_EQ(cache.stampOf(101).time, 1001);
    EXPECT_EQ(cache.listener.lines(),
              Lines({"config 101 a101>n101", "config 101 n101>n101", "config 101 n101>n101"}));
}

// A store that fails keeps the cached value and tells nobody; the next
// update succeeds.
TEST(ClientCacheWriter, FailedStoresKeepTheCache)
{
    SeededCache cache;
    KRAVEConfig config(nullptr, cache.scratch.get(), -1);
    config.setHostname("n101");
    KRADirectKRConfigPacker kr(cache.scratch.get());
    kr.setParameter("VE_ROOT", "root1");
    KRAModTime stamp = cache.stampOf(101);
    std::vector<KRAStatusChangeType> changes(1);
    changes[0].veid = 104;
    changes[0].newStatus = KRAVEStatus(5, 0);

    *cache.writer->refuse = true;
    // With refuse set, every kind of update returns -1.
    EXPECT_EQ(cache.writer->updateVEConfig(101, config), -1);
    EXPECT_EQ(cache.apply({{101, "n101", 5, {}}}, 1), -1);
    EXPECT_EQ(cache.apply({{101, nullptr, 5, {{"S", 1}}}}, 4), -1);
    EXPECT_EQ(cache.writer->updateKRConfig(kr), -1);
    EXPECT_EQ(cache.writer->updateVEStatuses(changes), -1);
    EXPECT_EQ(dump(*cache.writer), kSeeded);
    // 101's stamp is unchanged, so a refused store does not advance its counter.
    EXPECT_EQ(cache.stampOf(101), stamp);
    EXPECT_TRUE(cache.listener.lines().empty());

    *cache.writer->refuse = false;
    // Once refusal is cleared, the same configuration and node updates succeed.
    EXPECT_EQ(cache.writer->updateVEConfig(101, config), 0);
    EXPECT_EQ(cache.writer->updateKRConfig(kr), 0);
    EXPECT_EQ(dump(*cache.writer), "kr=root1; 101 5.0 n101 [P1,Q0,R2]; 102 5.0 b102 [T1]");
}

// Each of the four subscriptions published by the director through the
// writer's own subscription connection; the listener refuses VE 102, which
// does not keep it from node configuration changes.
TEST(ClientCacheWriter, PublishedSubscriptions)
{
    SeededCache cache;
    // The cache still takes 102's changes, as the final dump shows; only the telling about 102 is
    // suppressed.
    cache.listener.refused.insert(102);
    struct Row {
        const char* name;
        std::string tree;
        Lines told;
    } rows[] = {
        {"ve_status_subscription",
         "data{ve_status{veid=102,new{state=down}},ve_status{veid=101,new{state=down}}}",
         {"status 101 1.0>3.0"}},
        {"ve_conf_subscription",
         "data{ve_conf{veid=101,config{hostname=n101}},ve_conf{veid=102,config{hostname=n102}}}",
         {"config 101 a101>n101"}},
        {"alerts_subscription", "data{alerts{veid=101,alert{name=S,type=1}}}", {"alerts 101 S"}},
        {"kr_conf_subscription",
         "data{kr_conf{config{parameter{name=VE_ROOT,value=root1}}}}",
         {"kr root1"}},
    };
    // Publishing goes through the node's first fake director; eventually retries until publish
    // succeeds.
    kralibtest::FakeDirector& director = cache.node->directorAt(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cache.listener.reset();
        // Publication and delivery reach the listener asynchronously, hence the second wait before
        // comparing.
        ASSERT_TRUE(eventually([&] { return director.publish(row.name, row.tree); }));
        ASSERT_TRUE(eventually([&] { return !cache.listener.lines().empty(); }));
        EXPECT_EQ(cache.listener.lines(), row.told);
    }
    // All four rows are applied in sequence. Both VEs end at status 3.0 with their new hostnames,
    // and S1 was merged in front of 101's old alerts, dropping Q0.
    EXPECT_EQ(dump(*cache.writer), "kr=root1; 101 3.0 n101 [S1,P1,R2]; 102 3.0 n102 [T1]");
}

TEST(ClientCacheReader, NoWriterGivesNothing)
{
    // A node with no writer set gives the reader nothing, and a reader on no node behaves the
    // same.
    Ref<CacheNode> node(new CacheNode);
    KRAVECacheAgent reader(node.get());
    EXPECT_EQ(reader.getCacheAccessBufs(), nullptr);
    EXPECT_EQ(reader.getVEList(), nullptr);
    EXPECT_EQ(reader.getVE(101), nullptr);
    EXPECT_EQ(reader.getKRConfig(), nullptr);
    KRAVECacheAgent orphan(nullptr);
    EXPECT_EQ(orphan.getCacheAccessBufs(), nullptr);
}

TEST(ClientCacheReader, ReadsTheWritersCacheAndWritesNothing)
{
    SeededCache cache;
    KRAVECacheAgent reader(cache.node.get());
    KRAVECacheHeadType head;
    // updateAccessBufs returns buffers over the writer's space and fills head; the caller owns the
    // returned buffers.
    std::unique_ptr<KRAVMAccessBufs> bufs(reader.updateAccessBufs(&head));
    ASSERT_TRUE(bufs);
    EXPECT_EQ(dump(bufs.get(), head), kSeeded);
    std::unique_ptr<KRAKRConfig> kr(reader.getKRConfig());
    ASSERT_TRUE(kr);
    EXPECT_STREQ(kr->getVERootVar(), "root0");
    EXPECT_EQ(reader.getVE(999), nullptr);

    // Changed objects and an inserted entry stay the caller's own.
    std::unique_ptr<KRAVECore> core(reader.getVE(101));
    ASSERT_TRUE(core);
    core->setHostname("changed");
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    ASSERT_TRUE(list);
    // Indexing the list at an absent id inserts an entry, but only into the caller's copy; the
    // next lines show that the reader does not see it.
    ASSERT_NE((*list)[500], nullptr);
    std::unique_ptr<KRAVECore> again(reader.getVE(101));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->getHostname(), "a101");
    EXPECT_EQ(reader.getVE(500), nullptr);
    EXPECT_EQ(dump(*cache.writer), kSeeded);

    // The reader refuses both saves with -1, while construct returns 0.
    EXPECT_EQ(reader.saveVEConfig(101, *core, false), -1);
    EXPECT_EQ(reader.saveKRConfig(*kr), -1);
    EXPECT_EQ(reader.construct(), 0);
}

TEST(ClientCacheReader, FollowsARewrite)
{
    SeededCache cache;
    KRAVECacheAgent reader(cache.node.get());
    std::unique_ptr<KRAVEList> before(reader.getVEList());
    ASSERT_TRUE(before);
    KRAVECacheHeadType* oldHead = cache.writer->getHead();

    // A zero threshold lets the status store below rewrite the writer's data into a new space with
    // a new head.
    cache.writer->threshold = 0;
    ASSERT_EQ(cache.apply({{101, nullptr, 5, {}}}, 2), 0); // freed bytes > 0: rewrite
    ASSERT_NE(cache.writer->getHead(), oldHead);
    // The old list's space stays readable after the rewrite.
    EXPECT_TRUE(before->getAccessBufs()->read() != nullptr);
    KRAVECacheHeadType head;
    std::unique_ptr<KRAVMAccessBufs> bufs(reader.updateAccessBufs(&head));
    ASSERT_TRUE(bufs);
    // The reader now gets the new space, which still dumps to the seeded content.
    EXPECT_NE(bufs->read(), before->getAccessBufs()->read());
    EXPECT_EQ(dump(bufs.get(), head), kSeeded);
    // The old list still reads the old space it holds.
    EXPECT_EQ(before->size(), 2u);
}

namespace {

class VECacheOperatorTest : public kralibtest::ClientFixture<KRAVECacheOperator> {
protected:
    VECacheOperatorTest()
    {
        // update_ve on ve_cache answers ok by default, so tests see success unless they set
        // another answer.
        node->script().set("ve_cache", "update_ve", kralibtest::ContentAnswers::ok("ve_cache"));
    }
};

} // namespace

TEST_F(VECacheOperatorTest, UpdateVESendsTheList)
{
    IDRangeArray range;
    range.insert(101, 105);
    range.insert(200);
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"one VE", [&] { return client.updateVE(101); },
         "data{ve_cache{update_ve{ve_list{veid=101}}}}"},
        {"a range and a single id", [&] { return client.updateVE(range); },
         "data{ve_cache{update_ve{ve_list{ve_range{start_veid=101,end_veid=105},veid=200}}}}"},
        {"an empty set", [&] { return client.updateVE(IDRangeArray()); },
         "data{ve_cache{update_ve{ve_list}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), 0);
        // lastSent is the packet the fake director received last.
        kralibtest::FakeDirector::Packet sent = lastSent();
        EXPECT_EQ(sent.target, "ve_cache");
        EXPECT_EQ(sent.data, row.sent);
    }
}

TEST_F(VECacheOperatorTest, ErrorAnswerIsReported)
{
    // An error answer from the director makes updateVE return non-zero.
    node->script().set("ve_cache", "update_ve", kralibtest::DirectorAnswer::error(5, "no"));
    EXPECT_NE(client.updateVE(101), 0);
}

// A program thread reads through the reader while the loop thread applies
// status events (entries inserted and erased, so lists are stored and
// released) and three rewrites; the reader sees only written states, its
// lists stay sorted and it never faults. Run by hand under ThreadSanitizer.
TEST(ClientCacheThreads, ReaderFollowsTheWriter)
{
    SeededCache cache;
    // A threshold of -1 keeps updates from rewriting on their own; the loop forces rewrites by
    // setting it to 0 briefly.
    cache.writer->threshold = -1;
    KRAVECacheAgent reader(cache.node.get());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread program([&] {
        while (!done.load()) {
            std::unique_ptr<KRAVEList> list(reader.getVEList());
            if (!list) {
                ++bad;
                continue;
            }
            int previous = 0;
            for (auto it = list->begin(1); it != list->end(); ++it) {
                const KRAVEEntry& entry = *it.entry();
                int state = entry.state();
                // Ids must rise strictly, and every entry shown must be in state 5 or 3, since
                // state-2 changes erase entries instead of storing them.
                if (entry.veid() <= previous || (state != 5 && state != 3))
                    ++bad;
                previous = entry.veid();
            }
            std::unique_ptr<KRAVECore> core(reader.getVE(101));
            if (!core || (core->state != 5 && core->state != 3))
                ++bad;
            ++reads;
        }
    });
    int rewrites = 0;
    for (int i = 0; i < 10000; ++i) {
        std::vector<KRAStatusChangeType> changes(2);
        changes[0].veid = 101;
        // 101 alternates between 5 and 3. VEs 110 to 116 take turns and are set to 5, or to 2
        // whenever i is a multiple of 3.
        changes[0].newStatus = KRAVEStatus(i % 2 ? 3 : 5, 0);
        changes[1].veid = 110 + i % 7;
        changes[1].newStatus = KRAVEStatus(i % 3 ? 5 : 2, 0); // 2: erased
        ASSERT_EQ(cache.writer->updateVEStatuses(changes), 0);
        // This fires at i = 2999, 5999 and 8999, giving three forced rewrites, each counted only
        // if the head actually moved.
        if (i % 3000 == 2999) {
            KRAVECacheHeadType* head = cache.writer->getHead();
            cache.writer->threshold = 0;
            ASSERT_EQ(cache.writer->updateAccessBufs(), 0);
            cache.writer->threshold = -1;
            rewrites += cache.writer->getHead() != head;
        }
    }
    // Waits for at least one completed reader pass, so the zero-bad check is not vacuous.
    ASSERT_TRUE(eventually([&] { return reads.load() > 0; }, 10000));
    done = true;
    program.join();
    EXPECT_EQ(rewrites, 3);
    EXPECT_EQ(bad.load(), 0);
}

// Mixed events of every kind through handle(), with rewrites on the way:
// nothing leaks (LeakSanitizer) and the cache stays readable.
TEST(ClientCacheThreads, SoakOfMixedEvents)
{
    SeededCache cache;
    // Threshold 20000 lets rewrites happen along the way as freed bytes accumulate.
    cache.writer->threshold = 20000;
    for (int i = 0; i < 10000; ++i) {
        std::string veid = std::to_string(101 + i % 13);
        std::string target;
        std::string tree;
        // i%4 picks the message kind, and VE ids cycle from 101 to 113. Every eighth message is a
        // status change to configured, which erases the entry.
        switch (i % 4) {
        case 0:
            target = "ve_status_subscription";
            tree = "data{ve_status{veid=" + veid +
                   ",new{state=" + (i % 8 ? "running" : "configured") + "}}}";
            break;
        case 1:
            target = "ve_conf_subscription";
            tree = "data{ve_conf{veid=" + veid + ",config{hostname=h" + std::to_string(i) + "}}}";
            break;
        case 2:
            target = "alerts_subscription";
            tree =
                "data{alerts{veid=" + veid + ",alert{name=A" + std::to_string(i % 5) + ",type=1}}}";
            break;
        default:
            target = "kr_conf_subscription";
            tree =
                "data{kr_conf{config{parameter{name=VE_ROOT,value=r" + std::to_string(i) + "}}}}";
        }
        cache.writer->handle(subscriptionMessage(target, tree));
    }
    std::string text = dump(*cache.writer);
    // The dump of the final cache must contain no unreadable marker anywhere.
    EXPECT_EQ(text.find("<unreadable>"), std::string::npos);
    // The last message has i = 9999, and 9999 % 4 = 3, so it is the one that sets VE_ROOT to
    // r9999.
    EXPECT_EQ(text.substr(0, 9), "kr=r9999;");
}
