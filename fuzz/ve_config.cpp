// Bytes taken as a message carrying a VE configuration or a reply of the VE
// manager: the configuration reader runs on the data element with each of
// its four switch pairs, and the configuration deserializer on data and on
// its config child; the answers of create, clone, move and the two address
// sets read the operator element (the first child of data). Invariants:
// nothing crashes or leaks; the callers' lists and sets only grow; and a
// configuration the reader accepted, written and read back, writes the same
// elements again.
//
// Input: byte 0 bit 0 chooses the text form of the message (else binary);
// the rest is the message.
#include "FuzzSupport.h"
#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/clients-ve/KRAVEActionAnswers.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRABinary.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

using kfuzz::dataCursor;

const int kConfigElement = 1185;

// A record in an in-memory space of its own.
struct Record {
    Record() : bufs(newInMemoryAccessBufs()), config(nullptr, bufs.get(), -1) {}
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVEConfig config;
};

// The elements the writer makes of config, as the text form of a message
// holding them under data; "" when no message could be made.
std::string writtenText(const KRAVEConfig& config, KRAMessage** kept)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return std::string();
    std::string text;
    KRAMessageIteratorPtr cursor;
    if (message->create("packet") == 0)
        cursor.reset(message->newIterator());
    if (cursor && cursor->newChild("data", "") == 0) {
        KRAVEActionAgentParse::addVEConfig(config, cursor.get(), nullptr, nullptr, false);
        char* printed = cursor->toText();
        if (printed) {
            text = printed;
            free(printed);
        }
    }
    cursor.reset();
    *kept = message;
    return text;
}

void readConfigurations(KRAMessage* message)
{
    for (int switches = 0; switches < 4; ++switches) {
        KRAMessageIteratorPtr in(dataCursor(message, false));
        if (!in)
            return;
        Record read;
        read.config.nameservers.push_back(KRAVMString("seed"));
        unsigned before = read.config.capabilities.size();
        bool replace = (switches & 1) != 0;
        if (KRAVEInfoAgent::parseVEConfig(in.get(), read.config, nullptr, replace,
                                          (switches & 2) != 0) != 0)
            continue;
        check(in->curName() == "data", "accepted configuration moved the cursor");
        check(read.config.capabilities.size() >= before, "capabilities shrank");

        KRAMessage* first = nullptr;
        std::string once = writtenText(read.config, &first);
        Record back;
        KRAMessageIteratorPtr again(first ? dataCursor(first, false) : nullptr);
        if (again) {
            check(KRAVEInfoAgent::parseVEConfig(again.get(), back.config, nullptr, false, false) ==
                      0,
                  "written configuration does not read back");
            KRAMessage* second = nullptr;
            std::string twice = writtenText(back.config, &second);
            check(once == twice, "written configuration reads back differently");
            if (second)
                second->destroy();
        }
        again.reset();
        if (first)
            first->destroy();
    }
    for (int id : {0, kConfigElement}) {
        KRAMessageIteratorPtr in(dataCursor(message, false));
        Record read;
        if (in)
            KRAVEActionAgent::deserializeVEConfig(in.get(), &read.config, id);
    }
}

void readAnswers(KRAMessage* message)
{
    int veid = -7;
    IDRangeArray ids;
    ids.insert(1);
    KRAOffsetArray<KRAIPAddress> ips;
    ips.push_back(KRAIPAddress("1.1.1.1", nullptr));
    std::multiset<std::string> result{"kept"};
    Record sent;
    std::vector<KRARequestComplexAnswer*> answers = {
        new KRACreateVEAnswer(&veid), new KRACreateVEAnswer(&ids),
        new KRASetVEConfigAnswer(nullptr, 101, &sent.config, &ips), new KRASetIPAnswer(&result)};
    for (KRARequestComplexAnswer* answer : answers) {
        KRAMessageIteratorPtr reply(dataCursor(message, true));
        if (reply)
            answer->parse(nullptr, reply.get());
        delete answer;
    }
    check(ids.contain(1u), "the set lost an id");
    check(ips.size() >= 1, "the address list shrank");
    check(result.count("kept") >= 1, "the result set lost an address");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    KRAMessage* message = nullptr;
    if (data[0] & 1) {
        std::vector<char> bytes(data + 1, data + size);
        bytes.push_back('\0');
        KRABinary* text = new KRABinary;
        if (text->fromText(bytes.data(), nullptr) == 0)
            message = text;
        else
            text->destroy();
    } else {
        message = kfuzz::messageFromBytes(data, size, 1);
    }
    if (!message)
        return 0;
    readConfigurations(message);
    readAnswers(message);
    message->destroy();
    return 0;
}
