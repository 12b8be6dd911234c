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
    KRAMessageIteratorPtr cursor(message->newIterator());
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
    KRAMessageIteratorPtr cursor(message->newIterator());
    kfuzz::check(!cursor || cursor->seek("dst/host") != 0, "dst/host left an exclusive pipe");
    kfuzz::check(message->getTarget() == "n2_1", "the target is not the connection id");
}

// The target children of the element at path ("" for the root).
int targets(KRAMessage* message, const char* path)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    int count = 0;
    if (cursor && (!*path || cursor->seek(path) == 0) && cursor->firstChild("target") == 0) {
        do
            ++count;
        while (cursor->nextSibling("target") == 0);
    }
    return count;
}

void exclusiveInbound(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    bool hasDst = cursor && cursor->seek("dst") == 0;
    cursor.reset();
    int expected = targets(message, hasDst ? "dst" : "");
    int written = kra_remote::rewriteExclusiveInbound(message);
    kfuzz::check(!hasDst || written == expected, "not every dst target was written");
    kfuzz::check(targets(message, "") == expected, "root targets differ from the dst targets");
}
// ---- end of exclusive pipes

// Each rewrite works on a copy of its own.
template <class Rewrite>
void onCopy(KRAMessage* message, Rewrite rewrite)
{
    KRAMessage* copy = message->copy();
    if (!copy)
        return;
    rewrite(copy);
    copy->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* message = kfuzz::messageFromBytes(data, size);
    if (!message)
        return 0;
    const kra_remote::Requester requesters[] = {{"", ""}, {"op7", "3"}};
    for (const kra_remote::Requester& requester : requesters) {
        onCopy(message, outbound);
        onCopy(message, [&](KRAMessage* copy) { inbound(copy, requester); });
    }
    onCopy(message, exclusiveOutbound);
    onCopy(message, exclusiveInbound);
    message->destroy();
    return 0;
}
