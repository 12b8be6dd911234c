// In this program libkraxml is linked, so XML is the default message form of
// the whole process; vocabularies must still be held and walked as binary.
#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAVOCAgent.h"
#include "msg/KRAMsgFactory.h"
#include "support/TestSupport.h"
#include "xml/KRAXML.h"

#include <gtest/gtest.h>

using namespace voctest;

namespace {

using Names = std::vector<std::string>;

// Every walk of the agent fixture, as the readers of a vocabulary make them.
void expectAgentVocabulary(const KRAVOC& vocabulary)
{
    EXPECT_EQ("4.0.0", vocabulary.getVersion());
    EXPECT_TRUE(vocabulary.isFeatureEnabled("vem.offline_management"));
    Cursor qos(vocabulary.readCategory("qos"));
    ASSERT_TRUE(qos);
    EXPECT_NE(nullptr, dynamic_cast<KRABinary*>(qos->getMessage()));
    EXPECT_EQ((Names{"KMEMSIZE", "NUMPROC", "AVNUMPROC", "CPUUNITS"}),
              walk(
                  qos.get(), [](KRAVOCIterator*) { return 0; },
                  [](KRAVOCIterator* c) { return c->nextParameter(); }));
    int complexity = 0;
    ASSERT_EQ(0, qos->seekParameter("KMEMSIZE"));
    EXPECT_EQ(0, qos->getValue(&complexity, "complex"));
    EXPECT_EQ(2, complexity);
    EXPECT_EQ((Names{"qos", "kr_tune", "kr_global"}),
              walk(
                  qos.get(), [](KRAVOCIterator* c) { return c->firstCategory(); },
                  [](KRAVOCIterator* c) { return c->nextCategory(); }));
    Cursor global(vocabulary.readCategory("kr_global"));
    std::string bridge;
    ASSERT_TRUE(global);
    EXPECT_EQ(0, global->getValue(&bridge, "data"));
    EXPECT_EQ("br0", bridge);
}

} // namespace

TEST(VOCXmlDefault, FileIsReadIntoABinaryMessage)
{
    KRAMessage* probe = KRAMsgFactory::createNew();
    ASSERT_NE(nullptr, dynamic_cast<KRAXML*>(probe)); // the premise of this program
    probe->destroy();

    kratest::TempDir dir;
    ASSERT_TRUE(kratest::writeFile(dir.file("agent.voc"), agentVocabularyText()));
    Ref<KRAVOCLocal> vocabulary(new KRAVOCLocal);
    ASSERT_EQ(0, vocabulary->readFromFile(dir.file("agent.voc")));
    expectAgentVocabulary(*vocabulary);
}

TEST(VOCXmlDefault, ReplyOfTheXmlFormIsConverted)
{
    KRAMessage* reply = KRAMsgFactory::createNew();
    ASSERT_NE(nullptr, reply);
    std::string text = agentVocabularyText();
    ASSERT_EQ(0, reply->fromText(&text[0], nullptr));
    KRAMessageIterator* cursor = reply->newIterator();

    Ref<KRAVOCAgent> agent(new KRAVOCAgent);
    ASSERT_EQ(0, agent->parseFromMessage(cursor));
    delete cursor;
    reply->destroy();
    expectAgentVocabulary(*agent);

    // A cursor never walks a message of another form.
    KRAMessage* xml = KRAMsgFactory::createNew();
    ASSERT_EQ(0, xml->fromText(&text[0], nullptr));
    KRAVOCIterator foreign(xml, nullptr);
    EXPECT_EQ(-1, foreign.seekRoot());
    EXPECT_EQ(-1, foreign.firstParameter());
    xml->destroy();
}
