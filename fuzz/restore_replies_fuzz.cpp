// Bytes from a director taken as the answers to every step of a two-node
// restore (KRARestoreHandler, as KRABackupAgent::restore starts it): the
// node's connections keep every packet; each step request, in the order
// posted (the server part's among them), is answered by the next record of
// the input: a reply packet, an error reply, or a dropped link. When the
// input runs out, the requests still open end as if their link dropped.
// Invariants: nothing crashes or leaks; the caller's handler hears exactly
// one finish, after exactly one outcome; no step request is posted after
// the operation finished; the connection is closed at most once; the
// server part's handler goes with its request.
//
// Input: byte 0 bit 0 leaves the backup id empty, bit 1 asks for the
// caller's progress reports; then the records of kfuzz::StepReplies.
#include "FuzzSupport.h"
#include "NodeFuzzSupport.h"

#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-backup/KRARestoreHandler.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

using kfuzz::check;
using kfuzz::KeepingNode;
using kfuzz::OutcomeHandler;
using kfuzz::Posted;

// The server part's handler counted among the live handlers.
class CountedRestore : public KRARestoreHandler {
public:
    using KRARestoreHandler::KRARestoreHandler;

protected:
    KRARequestHandler* newServerPartHandler() override { return new kfuzz::Counting<DummyHandler>; }
};

int closesPosted(const Posted& posted)
{
    int closes = 0;
    for (const auto& item : posted.items) {
        KRAMessageIteratorPtr at(item.first->newIterator());
        if (at && at->seek("data/system/close") == 0)
            ++closes;
    }
    return closes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    uint8_t choice = data[0];
    auto posted = std::make_shared<Posted>();
    KeepingNode* node = new KeepingNode(posted, "127.0.0.1");
    OutcomeHandler* handler = new OutcomeHandler(*posted);
    handler->copy(); // the target's own; the finish drops the operation's
    {
        KRABackupAgent backm(node);
        backm.async(handler, nullptr)->log(true)->progress(choice & 2);
        std::unique_ptr<KRATmpRequestContext> options(backm.removeTmpRequestContext());
        KRABackupNodeInfo peer;
        peer.address = "127.0.0.2";
        auto* restore = new CountedRestore(options.get(), 101, node, peer,
                                           (choice & 1) ? std::string() : std::string("b1"));
        options.reset();
        restore->start();
    }
    kfuzz::answerSteps(*posted, data, size);
    handler->checkOneEnd(*posted);
    check(closesPosted(*posted) <= 1, "the connection was closed more than once");
    handler->destroy();
    posted.reset();
    node->destroy();
    check(kfuzz::liveHandlers == 0, "the server part's handler outlived its request");
    return 0;
}
