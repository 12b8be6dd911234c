// Bytes from a director taken as the answer of the users-and-groups or the
// program execution operator, with the cursor on the operator element (the
// first child of data): a user read strictly and leniently, a group, user
// and group lists, id ranges, the authenticity of a password check and a
// program's collected output. Invariants: nothing crashes or leaks, every
// result is 0 or -1 (the output parser's always 0), and lists only grow.
//
// Input: byte 0 seeds the records the parsers start from; the rest is the
// reply packet.
#include "FuzzSupport.h"
#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAProgMExecOutput.h"
#include "lib/clients-content/KRAProgMExecOutputParser.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/clients-content/KRAUGMAnswers.h"
#include "lib/clients-content/KRAUser.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kAuthenticity = 1622;

// Runs parser on a fresh cursor at the operator element; its result.
int run(KRAMessage* reply, KRARequestComplexAnswer&& parser)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    return parser.parse(nullptr, at.get());
}

void checkResult(int result, const char* what)
{
    check(result == 0 || result == -1, what);
}

KRAUser seededUser(uint8_t seed)
{
    KRAUser user;
    if (seed & 1) {
        user.name = "kept";
        user.password = "old password";
        user.shell = "/bin/sh";
        user.groups.resize(seed % 3);
        user.veList.insert(seed);
    }
    return user;
}

void readAccounts(KRAMessage* reply, uint8_t seed)
{
    for (bool strict : {true, false}) {
        KRAUser user = seededUser(seed);
        size_t groupsBefore = user.groups.size();
        checkResult(run(reply, KRAUserParser(user, strict)), "user parser result");
        check(user.groups.size() >= groupsBefore, "a user's groups shrank");
    }
    KRAGroup group;
    if (seed & 2)
        group.users.insert("kept");
    checkResult(run(reply, KRAGroupParser(group)), "group parser result");
    check(!(seed & 2) || group.users.count("kept"), "a group member was dropped");

    std::vector<KRAUser> users(seed % 2);
    checkResult(run(reply, KRAUserListParser(users)), "user list result");
    check(users.size() >= size_t(seed % 2), "the user list shrank");
    std::vector<KRAGroup> groups(seed % 3);
    checkResult(run(reply, KRAGroupListParser(groups)), "group list result");
    check(groups.size() >= size_t(seed % 3), "the group list shrank");

    KRAUGIDLimits limits;
    checkResult(run(reply, KRAGetLimitsParser(limits)), "limits result");
    check(run(reply, KRADummyParser()) == 0, "the dummy parser refused");
}

void readOthers(KRAMessage* reply)
{
    bool authentic = false;
    checkResult(run(reply, KRASimpleTypeParser<bool>(authentic, kAuthenticity)),
                "authenticity result");
    KRAProgMExecOutput output;
    output.output = "kept";
    check(run(reply, KRAProgMExecOutputParser(output)) == 0, "the output parser refused");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(data, size, [](KRAMessage* reply, uint8_t seed) {
        readAccounts(reply, seed);
        readOthers(reply);
    });
}
