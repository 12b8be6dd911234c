// Bytes from a director taken as the answer of the mail template or the
// mail service operator, with the cursor on the operator element (the first
// child of data): template names and templates, forwards, mailboxes, lists
// in short and full form, domains and subscribers. Invariants: nothing
// crashes or leaks, and every list only grows.
//
// Input: byte 0 decides how many items the lists hold before the answer;
// the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-services/KRAMailRecords.h"
#include "lib/clients-services/KRAMailTemplate.h"
#include "lib/clients-services/KRAMailcAnswers.h"
#include "lib/clients-services/KRAMailercAnswers.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

const int kSubscriber = 1367;

// A list holding held items, read by the parser that make() builds on it;
// it must not shrink.
template <class T, class Make>
void readList(KRAMessage* reply, size_t held, Make make, const char* what)
{
    std::vector<T> list(held);
    kfuzz::parseAtOperator(reply, make(list));
    check(list.size() >= held, what);
}

void readMail(KRAMessage* reply, size_t held)
{
    readList<std::string>(
        reply, held, [](std::vector<std::string>& l) { return KRAMailTemplateNameListParser(l); },
        "template names shrank");
    readList<KRAMailTemplate>(
        reply, held, [](std::vector<KRAMailTemplate>& l) { return KRAMailTemplateListParser(l); },
        "templates shrank");
    readList<KRAEMailForward>(
        reply, held, [](std::vector<KRAEMailForward>& l) { return KRAEMailForwardListParser(l); },
        "forwards shrank");
    readList<KRAMailBox>(
        reply, held, [](std::vector<KRAMailBox>& l) { return KRAMailBoxListParser(l); },
        "mailboxes shrank");
    readList<KRAMailListInfo>(
        reply, held, [](std::vector<KRAMailListInfo>& l) { return KRAMailListInfoListParser(l); },
        "lists shrank");
    readList<std::string>(
        reply, held, [](std::vector<std::string>& l) { return KRADomainListParser(l); },
        "domains shrank");
    readList<std::string>(
        reply, held,
        [](std::vector<std::string>& l) {
            return KRASimpleTypeListParser<std::string>(l, kSubscriber, true);
        },
        "subscribers shrank");
    KRAMailListInfoEx full;
    full.intro = "kept";
    kfuzz::parseAtOperator(reply, KRAMailListInfoExParser(full));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(
        data, size, [](KRAMessage* reply, uint8_t seed) { readMail(reply, seed % 3); });
}
