// The routing rewrites of a link to another node's director on any packet:
// outbound and inbound, each with and without a requester, on copies.
// Invariants: no dst/host leaves, and what comes in is from the link.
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
    message->destroy();
    return 0;
}
