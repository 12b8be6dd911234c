/*
 * Tests the vocabulary classes. It covers cursors over a vocabulary message (category membership,
 * walks in document order, lookups by name, restrict sets and copies), version and feature
 * queries, and the agent form filled from a received message and read through its const accessors.
 * It also covers file round trips of the local form and the process-wide vocabulary. The
 * process-wide cases run in child processes, because the first use of that vocabulary fixes it.
 */
#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCAgent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace voctest;

namespace {

using Names = std::vector<std::string>;

std::string dataOf(KRAVOCIterator* cursor)
{
    std::string data;
    if (!cursor || cursor->getValue(&data, "data") != 0)
        return "<none>";
    return data;
}

// P belongs to a, b and c; Q to nothing; a category element "qos" exists
// but no parameter carries it; two parameters share the name "dup".
std::string membershipText()
{
    // P names a twice, and category b comes after every parameter. A walk over categories
    // therefore yields a, qos, b in document order.
    return vocabularyText(
        category("a") + category("qos") +
        parameter("P", "<category>a</category><category>b</category>"
                       "<category>c</category><category>a</category>") +
        parameter("Q") + parameter("dup", "<category>a</category><data>first</data>") +
        parameter("dup", "<category>b</category><data>second</data>") + category("b"));
}

} // namespace

// belongsTo(set) holds only when each name in the set is a category of the parameter. An empty set
// holds for any parameter, even Q, which has no categories. The duplicate "a" of P has no effect.
TEST(VOCIterator, MembershipIsEveryNameOfTheSet)
{
    struct Case {
        const char* parameter;
        std::set<std::string> categories;
        bool belongs;
    };
    const Case cases[] = {
        {"P", {"a", "c"}, true},      {"P", {}, true}, {"P", {"a", "d"}, false},
        {"P", {"c", "b", "a"}, true}, {"Q", {}, true}, {"Q", {"a"}, false},
    };
    auto vocabulary = vocabularyOf(membershipText());
    for (const Case& c : cases) {
        // Labels the case with the parameter name and the set size, for example "P2".
        SCOPED_TRACE(c.parameter + std::to_string(c.categories.size()));
        // Each case gets a fresh cursor, so a position left by one case cannot affect the next.
        Cursor cursor(vocabulary->read());
        ASSERT_EQ(0, cursor->seekParameter(c.parameter));
        EXPECT_EQ(c.belongs, cursor->belongsTo(c.categories));
        EXPECT_EQ(c.parameter, idOf(cursor.get())); // the cursor is back on the parameter
        // The single-name overload must agree with the set form when the set holds one name.
        if (c.categories.size() == 1) {
            EXPECT_EQ(c.belongs, cursor->belongsTo(*c.categories.begin()));
        }
    }
}

TEST(VOCIterator, WalksFollowDocumentOrder)
{
    auto vocabulary = vocabularyOf(agentVocabularyText());
    Cursor qos(vocabulary->readCategory("qos"));
    ASSERT_TRUE(qos);
    // A readCategory cursor already sits on the first qos parameter, so the first step is a no-op
    // that returns 0.
    EXPECT_EQ((Names{"KMEMSIZE", "NUMPROC", "AVNUMPROC", "CPUUNITS"}),
              walk(
                  qos.get(), [](KRAVOCIterator*) { return 0; },
                  [](KRAVOCIterator* c) { return c->nextParameter(); }));
    EXPECT_EQ("KR_BRIDGE", idOf(qos.get())); // a failed next ends on the last parameter

    Cursor all(vocabulary->read());
    Names every = walk(
        all.get(), [](KRAVOCIterator* c) { return c->firstParameter(); },
        [](KRAVOCIterator* c) { return c->nextParameter(); });
    // The whole text holds 12 parameters, and a walk over all of them starts with vocversion.
    EXPECT_EQ(12u, every.size());
    EXPECT_EQ("vocversion", every.front());

    // Categories of the system only, not the category children of parameters.
    EXPECT_EQ((Names{"qos", "kr_tune", "kr_global"}),
              walk(
                  all.get(), [](KRAVOCIterator* c) { return c->firstCategory(); },
                  [](KRAVOCIterator* c) { return c->nextCategory(); }));

    // Passing the category name restricts both firstParameter and nextParameter, so only numproc
    // is visited.
    EXPECT_EQ((Names{"numproc"}),
              walk(
                  all.get(), [](KRAVOCIterator* c) { return c->firstParameter("kr_tune"); },
                  [](KRAVOCIterator* c) { return c->nextParameter("kr_tune"); }));
    // No parameter carries both qos and kr_tune, so firstParameter with this set fails.
    const std::set<std::string> none = {"qos", "kr_tune"};
    EXPECT_EQ(-1, all->firstParameter(none));
    EXPECT_EQ("<none>", idOf(all.get())); // back on system, which has no id
    EXPECT_EQ(0, all->seekCategory("kr_global"));
    EXPECT_EQ(-1, all->seekCategory("missing"));
}

// Although a "qos" category element exists, readCategory returns no cursor, because no parameter
// carries qos.
TEST(VOCIterator, CategoriesAndSetsSelectParameters)
{
    auto vocabulary = vocabularyOf(membershipText());
    EXPECT_EQ(nullptr, Cursor(vocabulary->readCategory("qos")));
    Cursor a(vocabulary->readCategory("a"));
    ASSERT_TRUE(a);
    // The walk yields P and then the first "dup". The second "dup" carries only b, so it is
    // skipped.
    EXPECT_EQ((Names{"P", "dup"}), walk(
                                       a.get(), [](KRAVOCIterator*) { return 0; },
                                       [](KRAVOCIterator* c) { return c->nextParameter(); }));
    // Only P carries both a and b, so the cursor starts on P and nextParameter finds no further
    // match.
    Cursor ab(vocabulary->readCategory(std::set<std::string>{"a", "b"}));
    ASSERT_TRUE(ab);
    EXPECT_EQ("P", idOf(ab.get()));
    EXPECT_EQ(-1, ab->nextParameter());
    // The category walk from this cursor still lists every system category in document order, not
    // only the names in the set.
    EXPECT_EQ((Names{"a", "qos", "b"}),
              walk(
                  ab.get(), [](KRAVOCIterator* c) { return c->firstCategory(); },
                  [](KRAVOCIterator* c) { return c->nextCategory(); }));
}

TEST(VOCIterator, LookupsStopAtTheFirstParameterOfAName)
{
    auto vocabulary = vocabularyOf(membershipText());
    Cursor found(vocabulary->readParameter("dup"));
    EXPECT_EQ("first", dataOf(found.get()));

    // The first "dup" fails the restrict set; the second is never considered.
    Cursor restricted(vocabulary->read());
    restricted->setRestrictSet({"b"});
    EXPECT_EQ(-1, restricted->seekParameter("dup"));
    // A failed seek leaves the cursor on the first "dup", the one whose data is "first".
    EXPECT_EQ("first", dataOf(restricted.get()));
    restricted->setRestrictSet({"a"});
    EXPECT_EQ(0, restricted->seekParameter("dup"));

    // A copied cursor keeps the position and the restrict set.
    Cursor copy(static_cast<KRAVOCIterator*>(restricted->newIterator()));
    EXPECT_EQ("first", dataOf(copy.get()));
    EXPECT_EQ(std::set<std::string>{"a"}, copy->getRestrictSet());

    // An unknown name fails both as a seek on an existing cursor and as readParameter, which then
    // returns no cursor.
    EXPECT_EQ(-1, restricted->seekParameter("missing"));
    EXPECT_EQ(nullptr, Cursor(vocabulary->readParameter("missing")));
}

// The version is the data of the vocversion parameter. A feature counts as enabled when a
// parameter of that exact name is present.
TEST(VOC, FeaturesAndVersion)
{
    auto vocabulary = vocabularyOf(agentVocabularyText());
    EXPECT_EQ("4.0.0", vocabulary->getVersion());
    EXPECT_TRUE(vocabulary->isFeatureEnabled("vem.offline_management")); // no data child
    EXPECT_TRUE(vocabulary->isFeatureEnabled("vem.netmask"));
    EXPECT_FALSE(vocabulary->isFeatureEnabled("vem.offline_service"));
    EXPECT_FALSE(vocabulary->isFeatureEnabled("VEM.NETMASK")); // names are exact bytes

    // A vocversion parameter without data gives an empty version, and so does a text with no
    // vocversion at all.
    EXPECT_EQ("", vocabularyOf(vocabularyText(parameter("vocversion")))->getVersion());
    EXPECT_EQ("", vocabularyOf(vocabularyText(parameter("platform")))->getVersion());
}

TEST(VOC, MessagesWithoutTheLayoutOrNothingHeldFindNothing)
{
    // Neither text has the packet/data/system layout: the first lacks system and the second lacks
    // data.
    const std::string texts[] = {
        "<packet>\n<data>\n" + parameter("vocversion", "<data>1</data>") + "</data>\n</packet>\n",
        "<packet>\n<system>\n" + parameter("vocversion", "<data>1</data>") +
            "</system>\n</packet>\n",
    };
    for (const std::string& text : texts) {
        auto vocabulary = vocabularyOf(text);
        Cursor cursor(vocabulary->read());
        ASSERT_TRUE(cursor);
        // A cursor is still made, but every seek and walk on it fails.
        EXPECT_EQ(-1, cursor->seekRoot());
        EXPECT_EQ(-1, cursor->firstParameter());
        EXPECT_EQ(-1, cursor->firstCategory());
        EXPECT_EQ("", vocabulary->getVersion());
        EXPECT_FALSE(vocabulary->isFeatureEnabled("vocversion"));
    }
    // An agent that holds no message returns no cursor from its const reads, an empty version, and
    // a failed save.
    Ref<KRAVOCAgent> empty(new KRAVOCAgent);
    const KRAVOC& constEmpty = *empty;
    EXPECT_EQ(nullptr, Cursor(constEmpty.read()));
    EXPECT_EQ(nullptr, Cursor(constEmpty.readCategory("qos")));
    EXPECT_EQ("", empty->getVersion());
    EXPECT_EQ(-1, empty->saveToFile(kratest::TempDir().file("voc")));
}

TEST(VOCAgent, ReceivedVocabularyIsReadThroughTheConstForms)
{
    auto source = vocabularyOf(agentVocabularyText());
    KRABinary* reply = messageOf(agentVocabularyText());
    Cursor replyCursor(new KRAVOCIterator(reply, nullptr));
    Ref<KRAVOCAgent> agent(new KRAVOCAgent);
    // A null cursor is rejected.
    EXPECT_EQ(-1, agent->parseFromMessage(nullptr));
    ASSERT_EQ(0, agent->parseFromMessage(replyCursor.get()));
    replyCursor.reset();
    reply->destroy(); // the caller keeps and releases its own message

    // The non-const read forms of the agent return no cursor. Only the const forms below reach the
    // parsed vocabulary.
    EXPECT_EQ(nullptr, Cursor(agent->read()));
    EXPECT_EQ(nullptr, Cursor(agent->readParameter("platform")));
    EXPECT_EQ(nullptr, Cursor(agent->readCategory("qos")));
    const KRAVOC& received = *agent;
    Cursor platform(received.readParameter("platform"));
    EXPECT_EQ("Linux", dataOf(platform.get()));
    EXPECT_TRUE(received.isFeatureEnabled("vem.ve_info.config.options"));
    EXPECT_EQ("4.0.0", received.getVersion());

    // copy() returns the same object rather than a new one.
    Ref<KRAVOCAgent> second(agent->copy());
    EXPECT_EQ(agent.get(), second.get());
}

TEST(VOCLocal, FilesRoundTripAndFailuresKeepTheHeldMessage)
{
    kratest::TempDir dir;
    auto vocabulary = vocabularyOf(agentVocabularyText());
    ASSERT_EQ(0, vocabulary->saveToFile(dir.file("saved.voc")));

    Ref<KRAVOCLocal> loaded(new KRAVOCLocal);
    // A missing file fails and leaves nothing held, so newIterator gives no cursor.
    EXPECT_EQ(-1, loaded->readFromFile(dir.file("missing.voc")));
    EXPECT_EQ(nullptr, Cursor(loaded->newIterator()));
    ASSERT_EQ(0, loaded->readFromFile(dir.file("saved.voc")));
    ASSERT_TRUE(kratest::writeFile(dir.file("broken.voc"), "<packet></data>"));
    // A broken file fails too, but the message loaded before stays held, as the version check
    // below shows.
    EXPECT_EQ(-1, loaded->readFromFile(dir.file("broken.voc")));
    EXPECT_EQ("4.0.0", loaded->getVersion());
    Cursor cursor(loaded->read());
    // The held message is a KRABinary: dynamic_cast yields the same pointer.
    EXPECT_EQ(dynamic_cast<KRABinary*>(cursor->getMessage()), cursor->getMessage());
}

// The process vocabulary is fixed by its first use, so each of these runs
// in a fresh process of its own, rooted in a new KRA_TMPDIR.
TEST(VOCLocalChild, LoadsOnceTheFileExists)
{
    // freshRoot is empty outside a child started by ProcessVocabulary, so the test skips there.
    if (!freshRoot())
        GTEST_SKIP();
    std::string dir = startAgentAt(freshRoot());
    Ref<KRAVOC> vocabulary(KRAVOC::getVOC());
    // Before the file exists, read returns no cursor and the version is empty.
    EXPECT_EQ(nullptr, Cursor(vocabulary->read()));
    EXPECT_EQ("", vocabulary->getVersion());
    ASSERT_TRUE(kratest::writeFile(dir + "/kragent.voc.linux", agentVocabularyText()));
    EXPECT_EQ("", vocabulary->getVersion()); // the const reads never load
    // Only the non-const read loads the file. After it, the version becomes available.
    Cursor cursor(vocabulary->read());
    EXPECT_NE(nullptr, cursor);
    EXPECT_EQ("4.0.0", vocabulary->getVersion());

    // Later changes of the file are not seen.
    ASSERT_TRUE(kratest::writeFile(dir + "/kragent.voc.linux", vocabularyText("")));
    Cursor again(vocabulary->read());
    EXPECT_EQ("4.0.0", vocabulary->getVersion());
}

// getVOC from four threads must return one object that is already loaded. Each call yields its own
// reference, which destroy releases one by one, and the object is still returned by a later
// getVOC.
TEST(VOCLocalChild, OneObjectForEveryThread)
{
    if (!freshRoot())
        GTEST_SKIP();
    std::string dir = startAgentAt(freshRoot());
    ASSERT_TRUE(kratest::writeFile(dir + "/kragent.voc.linux", agentVocabularyText()));
    std::vector<KRAVOC*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i]() { seen[i] = KRAVOC::getVOC(); });
    for (std::thread& thread : threads)
        thread.join();
    for (KRAVOC* vocabulary : seen) {
        EXPECT_EQ(seen[0], vocabulary);
        EXPECT_EQ("4.0.0", vocabulary->getVersion());
    }
    for (KRAVOC* vocabulary : seen)
        vocabulary->destroy(); // each reference is released on its own
    Ref<KRAVOC> last(KRAVOC::getVOC());
    EXPECT_EQ(seen[0], last.get());
    EXPECT_TRUE(last->isFeatureEnabled("vem.netmask"));
}

TEST(VOCLocal, ProcessVocabulary)
{
    for (const char* name : {"LoadsOnceTheFileExists", "OneObjectForEveryThread"}) {
        SCOPED_TRACE(name);
        kratest::TempDir root;
        // Runs the named child test in a new process rooted in its own temporary directory, and
        // expects exit status 0.
        EXPECT_EQ(0, runFreshAt(std::string("VOCLocalChild.") + name, root.path()));
    }
}
