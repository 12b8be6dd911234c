// What the router reads at a message's top level in its one walk: how a
// client's message is stamped (and left alone when already right), which
// targets, route stamp and destination node it finds, and which target is
// refused as published.
#include "runtime/director/internal/DirectorRules.h"

#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The packet's bytes, to see that a walk changed nothing.
std::string packetBytes(KRAMessage* message)
{
    char* bytes = nullptr;
    int size = 0;
    if (message->decode(&bytes, &size) != 0)
        return std::string();
    std::string copy(bytes, size_t(size));
    free(bytes);
    return copy;
}

// The names of the root's children in order, header attributes included.
std::string rootChildNames(KRAMessage* message)
{
    KRABinaryIterator cursor(static_cast<KRABinary*>(message));
    std::string names;
    if (cursor.firstChild() == 0) {
        do {
            auto attribute = IDAttrMap.find(cursor.curID());
            names += (attribute == IDAttrMap.end() ? cursor.curName() : attribute->second) + " ";
        } while (cursor.nextSibling() == 0);
    }
    return names;
}

int stampedTypeOf(KRAMessage* message)
{
    int type = -1;
    message->getType(&type);
    return type;
}

// Adds name (under parent when given) with text, or empty when text is null.
void addUnder(KRAMessage* message, const char* parent, const char* name, const char* text)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (parent && cursor->seek(parent) != 0)
        cursor->newChild(parent, "");
    cursor->newChild(name, "");
    if (text)
        cursor->putValue(std::string(text), 0);
}

kra_director::TopLevel walkTop(KRAMessage* message, const std::string* client)
{
    kra_director::TopLevel top;
    kra_director::MessageCursor cursor(message);
    kra_director::readTopLevel(cursor, client, &top);
    return top;
}

TEST(DirectorRules, AClientsMessageIsStampedAsItsRequest)
{
    const std::string client = "c1";
    struct Case {
        const char* what;
        const char* origin; // null: none
        int type;           // -1: none
        int stampedType;
        std::string order; // of the root's children after the walk
    };
    const Case cases[] = {
        {"a forged origin and an answer", "other", 0, KRA_MSG_REQUEST,
         "id priority target origin type "},
        {"more-follows cleared", "c1", KRA_MSG_REQUEST | KRA_MSG_MORE, KRA_MSG_REQUEST,
         "id priority target origin type "},
        {"no origin: added at the end", nullptr, KRA_MSG_REQUEST, KRA_MSG_REQUEST,
         "id priority target type origin "},
        {"no type: added at the end", "c1", -1, KRA_MSG_REQUEST, "id priority target origin type "},
        {"neither: the origin first", nullptr, -1, KRA_MSG_REQUEST,
         "id priority target origin type "},
    };
    for (const Case& c : cases) {
        KRAMessage* message = kratest::newRequest("1", 0, 0, "", "op");
        KRAMessageIteratorPtr cursor(message->newIterator());
        cursor->seek(KRA_ID_ORIGIN);
        cursor->deleteFromChild();
        cursor->seekRoot();
        cursor->seek(KRA_ATTR_TYPE);
        cursor->deleteFromChild();
        cursor.reset();
        if (c.origin)
            message->setOrigin(c.origin);
        if (c.type >= 0)
            message->setType(c.type);
        walkTop(message, &client);
        EXPECT_EQ("c1", message->getOrigin()) << c.what;
        EXPECT_EQ(c.stampedType, stampedTypeOf(message)) << c.what;
        EXPECT_EQ(c.order, rootChildNames(message)) << c.what;
        message->destroy();
    }
}

TEST(DirectorRules, AStampInPlaceAlreadyIsNotWritten)
{
    const std::string client = "c1";
    KRAMessage* message = kratest::newRequest("1", 0, KRA_MSG_REQUEST, "c1", "op");
    const std::string before = packetBytes(message);
    KRAMessage* copy = message->copy();
    walkTop(message, &client);
    EXPECT_EQ(before, packetBytes(message));
    EXPECT_TRUE(message->multiReference()) << "the shared buffer was not copied for a stamp";
    copy->destroy();
    // The right type held as a text is written again, as a number.
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->seek(KRA_ATTR_TYPE);
    cursor->putValue(std::string("2"), "");
    cursor.reset();
    const std::string asText = packetBytes(message);
    walkTop(message, &client);
    EXPECT_NE(asText, packetBytes(message));
    EXPECT_EQ(before, packetBytes(message));
    message->destroy();
}

TEST(DirectorRules, TheWalkFindsTargetsRouteAndDestination)
{
    KRAMessage* message = kratest::newRequest("1", 0, 0, "op", "first");
    addUnder(message, nullptr, "target", "");
    addUnder(message, nullptr, "data", nullptr);
    addUnder(message, "src", "director", "up");
    addUnder(message, nullptr, "target", "compat_log_subscription");
    addUnder(message, "dst", "host", "node1");
    const std::string before = packetBytes(message);
    kra_director::TopLevel top = walkTop(message, nullptr);
    EXPECT_EQ(before, packetBytes(message)) << "no stamp without a client";
    ASSERT_EQ(3u, top.targets.size());
    EXPECT_EQ("first", top.targets[0]);
    EXPECT_EQ("", top.targets[1]);
    EXPECT_EQ("compat_log_subscription", top.targets[2]);
    EXPECT_TRUE(top.src);
    EXPECT_TRUE(top.dstHost);
    EXPECT_EQ("node1", top.dstNode);
    EXPECT_EQ("compat_log_subscription", kra_director::publishedTarget(top));
    message->destroy();

    KRAMessage* plain = kratest::newRequest("2", 0, 0, "op", "kraconf");
    addUnder(plain, "dst", "index", "3");
    top = walkTop(plain, nullptr);
    EXPECT_FALSE(top.src);
    EXPECT_FALSE(top.dstHost) << "a destination without a node";
    EXPECT_TRUE(kra_director::publishedTarget(top).empty());
    plain->destroy();
}

} // namespace
