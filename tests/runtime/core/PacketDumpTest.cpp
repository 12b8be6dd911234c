/*
 * kra_dump::packetText renders a message as text with the values of secret-named fields shown as
 * "***", and it leaves the caller's message as it was. One packet is parsed from text and another
 * is built through the cursor, as an operator builds one. Both must print no value starting with
 * "S-" and must keep plain values. The number of masks must equal the secret names plus the ticket
 * data value and the backup parameter value.
 */
#include "runtime/internal/PacketDump.h"
#include "common/AutoDestroy.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The count check below expects one mask per name, so it follows this array's length.
const char* const kSecrets[] = {
    "password", "admin_password", "approve_password", "password_crypted", "userpasswd",
    "ticket",   "session",        "ssh_key",          "ssh_key2",         "key",
    "key2"};

// Every secret name at some depth, ticket data and backup settings, and a
// `value` that is nobody's secret.
std::string packetWithSecrets()
{
    // Every secret value starts with "S-", so a single search for "S-" finds any that leak.
    std::string text = "<packet><data><system><user>";
    for (const char* name : kSecrets)
        text += std::string("<item><") + name + ">S-" + name + "</" + name + "></item>";
    text += "</user></system>"
            "<ticketm><put><data><value>S-ticketvalue</value></data></put></ticketm>"
            "<backm><backup><parameter><value>S-backupvalue</value></parameter></backup></backm>"
            "<switch_to_raw><value>plain-raw</value></switch_to_raw>"
            "</data></packet>";
    return text;
}

using kratest::fromText;

} // namespace

TEST(PacketDump, HidesEverySecretNestedAndKeepsPlainValues)
{
    auto_destroy<KRAMessage> parsed(fromText(packetWithSecrets()));
    // The same packet built through the cursor, as an operator builds one.
    auto_destroy<KRAMessage> built(KRAMsgFactory::createNew());
    built->create("packet");
    {
        KRAMessageIteratorPtr cursor(built->newIterator());
        cursor->newChild("data", "");
        cursor->newChild("ticketm", "");
        cursor->newChild("put", "");
        cursor->newChild("data", "");
        cursor->putValue(std::string("S-ticketvalue"), "value");
        cursor->putValue(std::string("S-key"), "key");
    }
    built->setSession("S-session");

    for (KRAMessage* message : {parsed.get(), built.get()}) {
        std::string text = kra_dump::packetText(message);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(std::string::npos, text.find("S-")) << text;
        EXPECT_NE(std::string::npos, text.find("***")) << text;
        // The caller's message keeps its values.
        char* own = message->toText();
        EXPECT_NE(nullptr, strstr(own, "S-ticketvalue"));
        free(own);
    }
    std::string parsedText = kra_dump::packetText(parsed.get());
    EXPECT_NE(std::string::npos, parsedText.find("plain-raw")) << parsedText;
    size_t hidden = 0;
    for (size_t at = parsedText.find("***"); at != std::string::npos;
         at = parsedText.find("***", at + 1))
        ++hidden;
    // Eleven names plus the ticket data value and the backup parameter value give thirteen masks,
    // while switch_to_raw's value stays plain.
    EXPECT_EQ(std::size(kSecrets) + 2, hidden) << parsedText;
}

TEST(PacketDump, NullAndEmptyMessages)
{
    // A null message gives an empty string, and a request with no fields still prints its packet
    // element.
    EXPECT_EQ("", kra_dump::packetText(nullptr));
    auto_destroy<KRAMessage> empty(kratest::newRequest("1", 0));
    EXPECT_NE(std::string::npos, kra_dump::packetText(empty.get()).find("packet"));
}
