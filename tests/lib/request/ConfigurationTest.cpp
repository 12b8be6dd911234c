// The agent configuration: its cursor by paths that hides each section's
// "configuration" element, its copies, files and messages, and its
// replacement by what the director publishes.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

typedef std::unique_ptr<KRAConfigurationIterator> Cursor;

// Two sections, each wrapping its keys in a "configuration" element that cursor paths skip. Global
// holds id, name and a map with one node.
const char kSample[] = "data{global{configuration{id=n1,name=first,map{node{id=n2,host=h2}}}},"
                       "vem{configuration{limit=5}}}";

KRAConfiguration* configurationOf(const std::string& tree)
{
    return new KRAConfiguration(TreeBuilder::packet(tree));
}

// The data element of a configuration in tree notation ("" when none).
std::string dataOf(KRAConfiguration* configuration)
{
    // saveToMessage writes into an empty packet, and the /data subtree is rendered from it.
    auto_destroy<KRAMessage> out(TreeBuilder::packet(""));
    KRAMessageIteratorPtr it(out->newIterator());
    if (configuration->saveToMessage(it.get()) != 0)
        return std::string();
    return TreeBuilder::renderAt(out.get(), "/data");
}

// A listener that notes what it is told in a log shared with others.
class Listener : public KRAConfigUpdateHandler {
public:
    Listener(std::vector<std::string>& log, std::mutex& lock) : m_log(log), m_lock(lock) {}
    int handleConfigUpdate(KRAConfigurationIterator* configuration) override
    {
        std::string id;
        // The result is ignored, so the id stays empty when the update has no /global/id.
        configuration->getValue(&id, "/global/id");
        note("update:" + id);
        // Lets a test change subscriptions while an update is being delivered.
        if (onUpdate)
            onUpdate();
        return 0;
    }
    void handleStart() override { note("start"); }
    void handleDisconnect() override { note("disconnect"); }
    void handleFinish() override { note("finish"); } // the test holds it

    std::string name;
    std::function<void()> onUpdate;

private:
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back(name + " " + event);
    }

    std::vector<std::string>& m_log;
    std::mutex& m_lock;
};

// Listeners named a, b, ... in ascending pointer order.
struct Listeners {
    // Sorting by address before naming makes a, b, c match the pointer order in which the
    // configuration notifies.
    explicit Listeners(int count)
    {
        for (int i = 0; i < count; ++i)
            all.emplace_back(new Listener(log, lock));
        std::sort(all.begin(), all.end(),
                  [](const Ref<Listener>& x, const Ref<Listener>& y) { return x.get() < y.get(); });
        for (int i = 0; i < count; ++i)
            all[i]->name = std::string(1, char('a' + i));
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    std::vector<std::string> log;
    std::mutex lock;
    std::vector<Ref<Listener>> all;
};

} // namespace

TEST(ConfigurationTest, PathsHideTheConfigurationLevel)
{
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    Cursor it(configuration->getIterator());
    ASSERT_TRUE(it);
    std::string value;
    // A path without a leading slash from the root reaches global/configuration/id as if the
    // configuration level were not there.
    EXPECT_EQ(0, it->getValue(&value, "global/id"));
    EXPECT_EQ("n1", value);
    int limit = 0;
    EXPECT_EQ(0, it->getValue(&limit, "/vem/limit"));
    EXPECT_EQ(5, limit);

    // Seeking a section puts the cursor on it, so following paths such as "name" are relative to
    // its configuration keys.
    ASSERT_EQ(0, it->seek("global")); // level 1, the section
    EXPECT_EQ(0, it->getValue(&value, "name"));
    EXPECT_EQ("first", value);
    ASSERT_EQ(0, it->seek("map/node"));
    EXPECT_EQ(0, it->getValue(&value, "host"));
    EXPECT_EQ("h2", value);
    EXPECT_EQ(0, it->seekUp()); // map
    EXPECT_EQ(0, it->seekUp()); // from level 2 straight to the section
    EXPECT_EQ(0, it->getValue(&value, "id"));
    EXPECT_EQ("n1", value);
    EXPECT_EQ(0, it->seekUp()); // data
    EXPECT_EQ(0, it->getValue(&value, "global/name"));
    EXPECT_EQ(-1, it->seekUp());

    // Missing paths: -1, the cursor stays, the output is untouched.
    ASSERT_EQ(0, it->seek("/global/map"));
    // The preset value shows that the failed reads below leave their output untouched.
    value = "kept";
    EXPECT_EQ(-1, it->getValue(&value, "node/port"));
    EXPECT_EQ(-1, it->seek("/global/cluster"));
    EXPECT_EQ(-1, it->seekPresence("/vem/nothing"));
    EXPECT_EQ("kept", value);
    EXPECT_EQ(0, it->getValue(&value, "node/id"));
    EXPECT_EQ("n2", value);
    // "/" is present as the root itself.
    EXPECT_EQ(0, it->seekPresence("/"));
    EXPECT_EQ(0, it->seekPresence("/global//id/")); // empty components skipped
    EXPECT_EQ(0, it->getValue(&value, "node/host"));
}

TEST(ConfigurationTest, WritesCreateWhatIsMissingAndLeaveTheCursor)
{
    Ref<KRAConfiguration> configuration(
        configurationOf("data{global{configuration{id=n1}},vem{configuration{limit=5}}}"));
    Cursor it(configuration->getIterator());
    ASSERT_EQ(0, it->seek("/vem"));
    // Written inside an earlier section: the cursor still stands on vem.
    EXPECT_EQ(0, it->putValue("x", "/global/master/id"));
    // An unknown section, dbm, is created together with its own configuration element, as the
    // rendering below shows.
    EXPECT_EQ(0, it->putValue(7, "/dbm/period"));
    // The base64 form keeps the embedded NUL byte, and getValueBase64 gives back all 3 bytes.
    EXPECT_EQ(0, it->putValueBase64(std::string("a\0b", 3), "/dbm/key"));
    int limit = 0;
    // The relative "limit" still resolves under vem, so the absolute writes did not move the
    // cursor.
    EXPECT_EQ(0, it->getValue(&limit, "limit"));
    EXPECT_EQ(5, limit);
    std::string value;
    EXPECT_EQ(0, it->getValue(&value, "/global/master/id"));
    EXPECT_EQ("x", value);
    EXPECT_EQ(0, it->getValueBase64(&value, "/dbm/key"));
    EXPECT_EQ(std::string("a\0b", 3), value);
    EXPECT_EQ("data{global{configuration{id=n1,master{id=x}}},vem{configuration{limit=5}},"
              "dbm{configuration{period=7,key}}}", // a binary value shows no text
              dataOf(it->getConfig()));
    // An unknown element name cannot be written in the binary form.
    EXPECT_EQ(-1, it->putValue("x", "/global/not_a_protocol_name"));
    // The configuration the cursor was taken from did not change.
    EXPECT_EQ("data{global{configuration{id=n1}},vem{configuration{limit=5}}}",
              dataOf(configuration.get()));
}

TEST(ConfigurationTest, ChildrenSiblingsAndDeletion)
{
    Ref<KRAConfiguration> configuration(configurationOf(
        "data{global{configuration{map{node{id=a},node{id=b},node{id=c}}}},vem{configuration}}"));
    Cursor it(configuration->getIterator());
    ASSERT_EQ(0, it->seek("/global"));
    // node sits under map, not directly under the section, so firstChild fails and the cursor
    // stays put.
    EXPECT_EQ(-1, it->firstChild("node")); // stays on the section
    ASSERT_EQ(0, it->firstChild("map"));
    ASSERT_EQ(0, it->firstChild("node"));
    std::string id;
    EXPECT_EQ(0, it->nextSibling("node"));
    EXPECT_EQ(0, it->getValue(&id, "id"));
    EXPECT_EQ("b", id);
    // Deletes node b and leaves the cursor on its parent map, so the next walk sees a then c.
    EXPECT_EQ(0, it->deleteFromChild()); // on map now
    EXPECT_EQ(0, it->firstChild("node"));
    EXPECT_EQ(0, it->nextSibling("node"));
    EXPECT_EQ(0, it->getValue(&id, "id"));
    EXPECT_EQ("c", id);
    // There is no node after c. The call returns -1 and the cursor stays on c.
    EXPECT_EQ(-1, it->nextSibling("node"));
    EXPECT_EQ(0, it->getValue(&id, "id"));
    EXPECT_EQ("c", id);

    ASSERT_EQ(0, it->seek("/vem"));
    // newChild moves the cursor onto the new limit element, and the empty path writes the value
    // right there.
    EXPECT_EQ(0, it->newChild("limit"));
    EXPECT_EQ(0, it->putValue(9, ""));
    EXPECT_EQ(0, it->seekUp());
    // Without a name, firstChild takes the section's first key, here the limit just made.
    EXPECT_EQ(0, it->firstChild()); // the first key of the section
    int limit = 0;
    EXPECT_EQ(0, it->getValue(&limit, ""));
    EXPECT_EQ(9, limit);
    ASSERT_EQ(0, it->seek("/global/map"));
    EXPECT_EQ(0, it->deleteFromChild()); // a level-2 element: back on the section
    EXPECT_EQ(0, it->newChild("id"));
    EXPECT_EQ(0, it->seekRoot());
    EXPECT_EQ(-1, it->deleteFromChild()); // "data" stays
    EXPECT_EQ("data{global{configuration{id}},vem{configuration{limit=9}}}",
              dataOf(it->getConfig()));
}

TEST(ConfigurationTest, SavedPositionIsTheCallersOwn)
{
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    Cursor it(configuration->getIterator());
    std::string value;
    ASSERT_EQ(0, it->seek("/vem"));
    // There is one saved slot; the second savePath overwrites the vem position.
    it->savePath();
    ASSERT_EQ(0, it->seek("/global"));
    it->savePath(); // replaces the first
    ASSERT_EQ(0, it->seek("/global/map/node"));
    EXPECT_EQ(0, it->putValue("x", "/global/master/id")); // path work keeps the slot
    // Returns to global, where the relative "id" reads n1, and empties the slot.
    it->restorePath();
    EXPECT_EQ(0, it->getValue(&value, "id"));
    EXPECT_EQ("n1", value);
    ASSERT_EQ(0, it->seek("/vem"));
    it->restorePath(); // the slot is empty: nothing happens
    int limit = 0;
    // limit is still found relative to vem, so the empty restore did not move the cursor.
    EXPECT_EQ(0, it->getValue(&limit, "limit"));
}

TEST(ConfigurationTest, CursorsWorkOnPrivateCopies)
{
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    Cursor earlier(configuration->getIterator());
    Cursor editing(configuration->getIterator());
    // The editing cursor's write changes only its own copy. The cursor taken before it and the one
    // taken after both still read n1.
    EXPECT_EQ(0, editing->putValue("changed", "/global/id"));
    Cursor later(configuration->getIterator());
    for (KRAConfigurationIterator* other : {earlier.get(), later.get()}) {
        std::string id;
        EXPECT_EQ(0, other->getValue(&id, "/global/id"));
        EXPECT_EQ("n1", id);
    }
    // The editing cursor's configuration is a different object from the one it came from.
    EXPECT_NE(editing->getConfig(), configuration.get());
}

TEST(ConfigurationTest, FilesAndMessages)
{
    kratest::TempDir dir;
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    ASSERT_EQ(0, configuration->saveToFile(dir.file("kragent.conf")));
    // A failed read leaves the held tree exactly as it was.
    EXPECT_EQ(-1, configuration->readFromFile(dir.file("missing.conf")));
    EXPECT_EQ(std::string(kSample), dataOf(configuration.get())); // kept

    // A configuration built from no message yields no cursor, and saving it fails to a file or a
    // message alike.
    Ref<KRAConfiguration> loaded(new KRAConfiguration(nullptr));
    EXPECT_EQ(nullptr, loaded->getIterator());
    EXPECT_EQ(-1, loaded->saveToFile(dir.file("none.conf")));
    auto_destroy<KRAMessage> out(TreeBuilder::packet(""));
    KRAMessageIteratorPtr outIt(out->newIterator());
    EXPECT_EQ(-1, loaded->saveToMessage(outIt.get()));
    EXPECT_EQ(0, loaded->readFromFile(dir.file("kragent.conf")));
    EXPECT_EQ(std::string(kSample), dataOf(loaded.get()));

    // A get_configuration reply becomes the configuration whole; a failed
    // parse still drops what was held.
    auto_destroy<KRAMessage> reply(TreeBuilder::packet("data{global{configuration{id=r}}}"));
    KRAMessageIteratorPtr replyIt(reply->newIterator());
    ASSERT_EQ(0, replyIt->seek("/data/global"));
    // The cursor stands on /data/global, yet the whole data element from the reply becomes the
    // configuration.
    EXPECT_EQ(0, loaded->parseFromMessage(replyIt.get()));
    EXPECT_EQ("data{global{configuration{id=r}}}", dataOf(loaded.get()));
    // A null message fails and also clears the tree, so no cursor can be made afterwards.
    EXPECT_EQ(-1, loaded->parseFromMessage(nullptr));
    EXPECT_EQ(nullptr, loaded->getIterator());
}

TEST(ConfigurationTest, HandleTellsEachListenerOnceInPointerOrder)
{
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    Listeners listeners(3);
    Listener* a = listeners.all[0].get();
    Listener* b = listeners.all[1].get();
    Listener* c = listeners.all[2].get();
    configuration->setNode(nullptr);
    // Without a node nothing opens and nothing is registered.
    EXPECT_EQ(-1, configuration->subscribe(a));
    EXPECT_TRUE(listeners.events().empty());

    // Registered directly, as the subscriber does once it is open.
    Ref<TestHWNode> node(new TestHWNode("conf"));
    configuration->setNode(node.get());
    // Subscribed in the order c, a, b, while updates go out in pointer order a, b, c.
    for (Listener* listener : {c, a, b})
        ASSERT_EQ(0, configuration->subscribe(listener));
    Ref<Listener> late(new Listener(listeners.log, listeners.lock));
    late->name = "late";
    // Runs while a is being told. b is removed before its turn, and late is added but sees only
    // its start, not this update.
    a->onUpdate = [&] {
        configuration->unsubscribe(b);        // not told any more
        configuration->subscribe(late.get()); // not told this message
    };
    // Drops whatever the subscriptions noted, so only the delivery of the next message is
    // compared.
    listeners.log.clear();
    configuration->handle(TreeBuilder::packet("data{global{configuration{id=new}}}"));
    EXPECT_EQ((std::vector<std::string>{"a update:new", "late start", "c update:new"}),
              listeners.events());
    std::string id;
    Cursor now(configuration->getIterator());
    EXPECT_EQ(0, now->getValue(&id, "/global/id"));
    EXPECT_EQ("new", id);
    // Ends the subscription before the node and the listeners are released.
    configuration->stop();
}

TEST(ConfigurationTest, DirectorPublicationReplacesTheConfiguration)
{
    Ref<TestHWNode> node(new TestHWNode("conf"));
    Ref<KRAConfiguration> configuration(configurationOf(kSample));
    Listeners listeners(2);
    // init sends one subscribe to the first director, and the test waits for it before publishing.
    ASSERT_EQ(0, configuration->init(node.get()));
    ASSERT_TRUE(node->directorAt(0).waitForPackets(1));
    EXPECT_EQ(1, node->directorAt(0).count("", "subscribe"));
    // b subscribes before a, so the start notices come in subscribe order while updates come in
    // pointer order.
    ASSERT_EQ(0, configuration->subscribe(listeners.all[1].get()));
    ASSERT_EQ(0, configuration->subscribe(listeners.all[0].get()));

    // From a client (an origin): dropped; from the director: taken.
    FakeDirector& director = node->directorAt(0);
    // Published with the client origin krclient7 and retried until the director takes it. The
    // update must be ignored, since no listener ever reports "forged".
    ASSERT_TRUE(eventually([&] {
        return director.publish("kraconf_subscription", "data{global{configuration{id=forged}}}",
                                "krclient7");
    }));
    ASSERT_TRUE(director.publish("kraconf_subscription", "data{global{configuration{id=n9}}}"));
    // Waits for the two starts plus an update for each listener. The forged publication was sent
    // first, so had it been taken it would have been logged before these.
    ASSERT_TRUE(eventually([&] { return listeners.events().size() >= 4; }));
    EXPECT_EQ((std::vector<std::string>{"b start", "a start", "a update:n9", "b update:n9"}),
              listeners.events());
    std::string id;
    Cursor now(configuration->getIterator());
    EXPECT_EQ(0, now->getValue(&id, "/global/id"));
    EXPECT_EQ("n9", id);

    // stop tells each listener disconnect then finish, in pointer order, and the director then
    // receives one unsubscribe.
    configuration->stop();
    EXPECT_EQ((std::vector<std::string>{"b start", "a start", "a update:n9", "b update:n9",
                                        "a disconnect", "a finish", "b disconnect", "b finish"}),
              listeners.events());
    EXPECT_TRUE(eventually([&] { return director.count("", "unsubscribe") == 1; }));
}
