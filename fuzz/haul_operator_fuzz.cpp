// Requests from any bytes through the haul control operator (the test
// operator toyhaul), whose replies go to an accesser that keeps them. The
// first byte sets what the haul holds before: bit 0 a serializer (create),
// bit 1 an initialised one, bit 2 a stored stream handle. A director's
// connect that an exclusive pipe asks for is refused, so a pending connect
// meets its error path. Invariants: no crash or leak; at most one answer
// to the request; answers add no type bits but 16 and 1; no handle is
// stored by anything but the connect paths (which cannot succeed here); a
// haul holds at most one parameter record.
#include "FuzzSupport.h"

#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "opcommon/support/ToyHaul.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/support/FuncOperator.h"
#include "support/TemporaryAgentRoot.h"

namespace {

using kralibtest::TreeBuilder;
using kraopcommontest::kToyHaul;

struct Harness {
    Harness() : sink(new kratest::RecordingAccesser(&op))
    {
        kratest::useTemporaryAgentRoot("haul_operator_fuzz");
        KRAEventLoop* loop = new KRAEventLoop("haul_operator_fuzz");
        op.setLoop(loop);
        loop->destroy();
        op.initAccesser(sink);
        op.init();
    }

    void send(const std::string& commands)
    {
        KRAMessage* message = TreeBuilder::packet("data/" + std::string(kToyHaul) + "/" + commands);
        message->setTimeoutLimit(DRAHaulControlOperator::kHeavyTimeout);
        message->setType(KRA_MSG_REQUEST);
        op.process(message);
    }

    // Refuses each connect the operator asked its director for.
    void refuseConnects()
    {
        std::vector<KRAMessage*> asked;
        for (KRAMessage* message : sink->sent()) {
            KRAMessageIteratorPtr cursor(message->newIterator());
            if (cursor && cursor->seekPresence(std::string("/data/system/connect")) == 0)
                asked.push_back(message->genReply("director"));
        }
        for (KRAMessage* refusal : asked) {
            KRAMessageIteratorPtr cursor(refusal->newIterator());
            TreeBuilder::add(cursor.get(), "data/system/error{code=312}");
            cursor.reset();
            op.handleIncoming(refusal, nullptr);
        }
    }

    kraopcommontest::ToyHaulOperator op;
    kratest::RecordingAccesser* sink; // the operator's
};

bool isAnswer(KRAMessage* message)
{
    int type = 0;
    message->getType(&type);
    KRAMessageIteratorPtr cursor(message->newIterator());
    return !(type & (KRA_MSG_REQUEST | KRA_MSG_REQUEUE | KRA_MSG_TIMEOUT)) && cursor &&
           cursor->seekPresence(std::string("/data/") + kToyHaul) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness();
    if (size < 1)
        return 0;
    KRAMessage* request = kfuzz::messageFromBytes(data, size, 1);
    if (!request)
        return 0;
    Harness& h = *harness;
    h.op.destroyCmdContext();
    if (data[0] & 1)
        h.send("create");
    if (data[0] & 2)
        h.send("init{param/value=v,target{address=n2,serializer_id=" +
               std::string(kraopcommontest::kToyPeer) + ",index=3}}");
    if (data[0] & 4)
        h.op.storePhysHandle(new DRAHandleAgentInternal());
    size_t handles = h.op.physHandleCount();
    h.sink->clear();

    h.op.process(request);
    h.refuseConnects();
    int answers = 0;
    for (KRAMessage* message : h.sink->sent()) {
        if (!isAnswer(message))
            continue;
        ++answers;
        int type = 0;
        message->getType(&type);
        kfuzz::check((type & ~(KRA_MSG_MORE | KRA_MSG_COMPLEX)) == 0,
                     "an answer with type bits other than 16 and 1");
    }
    kfuzz::check(answers <= 1, "more than one answer to a request");
    kfuzz::check(h.op.physHandleCount() <= handles, "a handle stored outside the connect paths");
    kfuzz::check(kraopcommontest::ToyParams::live() <= 1, "more than one parameter record alive");
    h.sink->clear();
    return 0;
}
