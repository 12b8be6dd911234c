// Message factories: the registry of forms, the default form and framing of
// a received stream.
#include "MessageTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace msgtest;

namespace {

// A form of its own for the registry tests: a binary message under another name.
struct OtherForm : KRABinary {
    static const char* const MessageType;
    std::string messageType() override { return MessageType; }
};
const char* const OtherForm::MessageType = "KRAOther";

std::vector<char> packetBytes(int timeout)
{
    Message m(newPacket());
    m->setTimeout(timeout);
    std::vector<unsigned char> bytes = bytesOf(m.get());
    return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(Factory, BinaryFormIsTheDefault)
{
    ASSERT_NE(nullptr, KRAMessage::Factory);
    EXPECT_EQ("KRABinary", KRAMessage::Factory->messageType());
    Message m(KRAMsgFactory::createNew());
    EXPECT_EQ("KRABinary", m->messageType());
    std::vector<char> packet = packetBytes(1);
    EXPECT_EQ("KRABinary", KRAMsgFactory::kindOf(packet.data()));
    char xml[] = "<packet/>";
    EXPECT_EQ("KRAMessage", KRAMsgFactory::kindOf(xml));
}

// Replaces and finally drops the process-wide default form, so it runs in a
// child: the tests after it still find the binary form in place.
void checkSetDefaultProtocol()
{
    EXPECT_EQ(-1, KRAMsgFactory::setDefaultProtocol("KRANothing"));
    EXPECT_EQ("KRABinary", KRAMessage::Factory->messageType());
    {
        KRAMessageFactory<OtherForm> other; // registers and becomes the default
        EXPECT_EQ("KRAOther", KRAMessage::Factory->messageType());
        Message m(KRAMsgFactory::createNew());
        EXPECT_EQ("KRAOther", m->messageType());
        EXPECT_EQ(0, KRAMsgFactory::setDefaultProtocol(typeid(KRABinary)));
        EXPECT_EQ("KRABinary", KRAMessage::Factory->messageType());
        EXPECT_EQ(0, KRAMsgFactory::setDefaultProtocol("KRAOther"));
        EXPECT_EQ(0, KRAMsgFactory::setDefaultProtocol(typeid(KRABinary)));
        EXPECT_EQ(-1, KRAMsgFactory::setDefaultProtocol(typeid(int)));
        MsgVocabulary->erase("KRAOther"); // the local factory ends with this scope
    }
    KRAMessageFactory<KRABinary> again; // a name registered again is replaced
    EXPECT_EQ(&again, (*MsgVocabulary)["KRABinary"]);
    EXPECT_EQ(&again, KRAMessage::Factory);
    EXPECT_EQ(1, KRAMessage::initialize());
    MsgVocabulary->erase("KRABinary");
    KRAMessage::Factory = nullptr;
}

TEST(Factory, SetDefaultProtocol)
{
    EXPECT_EQ(0, kratest::runInChild(checkSetDefaultProtocol));
}

TEST(Factory, FramingOfAStream)
{
    std::vector<char> first = packetBytes(1), second = packetBytes(2);
    std::vector<char> stream = first;
    stream.insert(stream.end(), second.begin(), second.begin() + 20);
    EXPECT_EQ(int(first.size()), KRAMessage::isComplete(stream.data(), int(stream.size())));
    EXPECT_EQ(0, KRAMessage::isComplete(stream.data(), 3));
    stream.insert(stream.end(), second.begin() + 20, second.end());
    Message m(KRAMsgFactory::createNew(stream.data(), int(stream.size())));
    ASSERT_NE(nullptr, m.get());
    int timeout = 0;
    EXPECT_EQ(0, m->getTimeout(&timeout));
    EXPECT_EQ(1, timeout);
    char junk[] = "\x98\xBA\xDC\xFE";
    EXPECT_EQ(nullptr, KRAMsgFactory::createNew(junk, 4));
    char text[] = "no markup";
    EXPECT_EQ(nullptr, KRAMsgFactory::createNew(text, int(sizeof text)));
}

} // namespace
