// The routing rewrites of a link to another node's director on any packet:
// outbound and inbound, each with and without a requester, on copies; and
// those of an operator's exclusive pipe to such a link.
// Invariants: no dst/host leaves, and what comes in is from the link; an
// exclusive pipe's message leaves addressed to its link without dst/host,
// and one received has as many root targets as it had dst targets.
#include "FuzzSupport.h"

#include "runtime/internal/RemoteRewrite.h"

namespace {

void outbound(KRAMessage* message)
{
    if (!kra_remote::rewriteOutbound(message, "node1"))
        return; // refused: it never leaves
    kfuzz::Cursor cursor(message->newIterator());
    kfuzz::check(!cursor || cursor->seek("dst/host") != 0, "dst/host left the node");
}

void inbound(KRAMessage* message, const kra_remote::Requester& requester)
{
    if (!kra_remote::rewriteInbound(message, "link1", requester))
        return; // a keep-alive for "agent", or a packet it cannot address: dropped
    kfuzz::check(message->getOrigin() == "link1", "inbound origin is not the link");
}

// ---- exclusive pipes
void exclusiveOutbound(KRAMessage* message)
{
    if (!kra_remote::rewriteExclusiveOutbound(message, "n2_1"))
        return;
    kfuzz::Cursor cursor(message->newIterator());
    kfuzz::check(!cursor || cursor->seek("dst/host") != 0, "dst/host left an exclusive pipe");
    kfuzz::check(message->getTarget() == "n2_1", "the target is not the connection id");
}

int dstTargets(KRAMessage* message)
{
    kfuzz::Cursor cursor(message->newIterator());
    int count = 0;
    if (cursor && cursor->seek("dst") == 0 && cursor->firstChild("target") == 0) {
        do
            ++count;
        while (cursor->nextSibling("target") == 0);
    }
    return count;
}

int rootTargets(KRAMessage* message)
{
    kfuzz::Cursor cursor(message->newIterator());
    int count = 0;
    if (cursor && cursor->firstChild("target") == 0) {
        do
            ++count;
        while (cursor->nextSibling("target") == 0);
    }
    return count;
}

void exclusiveInbound(KRAMessage* message)
{
    kfuzz::Cursor cursor(message->newIterator());
    bool hasDst = cursor && cursor->seek("dst") == 0;
    cursor.reset();
    int before = rootTargets(message);
    int expected = hasDst ? dstTargets(message) : before;
    int written = kra_remote::rewriteExclusiveInbound(message);
    kfuzz::check(!hasDst || written == expected, "not every dst target was written");
    kfuzz::check(rootTargets(message) == expected, "root targets differ from the dst targets");
}
// ---- end of exclusive pipes

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* message = kfuzz::messageFromBytes(data, size);
    if (!message)
        return 0;
    const kra_remote::Requester requesters[] = {{"", ""}, {"op7", "3"}};
    for (const kra_remote::Requester& requester : requesters) {
        for (bool out : {true, false}) {
            KRAMessage* copy = message->copy();
            if (!copy)
                continue;
            if (out)
                outbound(copy);
            else
                inbound(copy, requester);
            copy->destroy();
        }
    }
    for (bool out : {true, false}) {
        KRAMessage* copy = message->copy();
        if (!copy)
            continue;
        if (out)
            exclusiveOutbound(copy);
        else
            exclusiveInbound(copy);
        copy->destroy();
    }
    message->destroy();
    return 0;
}
