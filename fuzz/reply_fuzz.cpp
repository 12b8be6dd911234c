// Bytes from a director taken as the reply to a request of one to three
// queued commands (none, ok expected, a string parser, a Base64 parser, a
// parser that keeps the request open), with the reply wrapped per command
// or not. Invariants: nothing crashes or leaks, and the request's handler
// receives exactly one finish.
//
// Input: byte 0 chooses the flags (bit 0: reply read directly under data)
// and the number of commands (bits 1-2); bytes 1-3 choose each command's
// parser; the rest is the reply, handed to the request twice.
#include "FuzzSupport.h"
#include "connection/KRAAsyncConnection.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

int liveHandlers = 0;

class CountingHandler : public KRARequestHandler {
public:
    CountingHandler() { ++liveHandlers; }
    ~CountingHandler() override { --liveHandlers; }
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
    void handleFinish() override
    {
        ++finishes;
        KRARequestHandler::handleFinish();
    }
    int finishes = 0;
};

// Keeps the context the request posts, so the target plays the director.
class HoldingConnection : public KRAAsyncConnection {
public:
    explicit HoldingConnection(KRATaskHandler** slot) : KRAAsyncConnection(nullptr), m_slot(slot) {}
    KRAConnection* copy() const override { return new HoldingConnection(m_slot); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        id.setToMessage(message);
        message->destroy();
        *m_slot = handler->copy();
        return 0;
    }
    int forgetMsg(const KRATaskId&, int) override
    {
        if (*m_slot)
            (*m_slot)->destroy();
        *m_slot = nullptr;
        return 0;
    }

private:
    KRATaskHandler** m_slot;
};

// Keeps the request open twice, then accepts.
class MoreParser : public KRARequestComplexAnswer {
public:
    int parse(KRARequestContext*, KRAMessageIterator*) override
    {
        return m_calls++ < 2 ? kMore : 0;
    }

private:
    int m_calls = 0;
};

KRARequestComplexAnswer* parserFor(uint8_t choice, std::string& out)
{
    switch (choice % 5) {
    case 2: return new KRASimpleTypeParser<std::string>(out, 1224); // message
    case 3: return new KRAString64BaseParser(out, 1224);
    case 4: return new MoreParser;
    default: return nullptr; // 0: none at all; 1: ok expected
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1 << 20))
        return 0;
    int flags = (data[0] & 1) ? 2 : 0;
    int commands = 1 + (data[0] >> 1) % 3;
    std::vector<char> bytes(data + 4, data + size);
    int length = int(bytes.size());
    int complete = KRAMessage::isComplete(bytes.data(), length);
    if (complete <= 0 || complete > length)
        return 0;

    std::string outs[3];
    KRATaskHandler* context = nullptr;
    CountingHandler* handler = new CountingHandler;
    handler->copy(); // ours, to read the count after the end
    {
        KRARequest request(nullptr, "vem");
        request.getTmpRequestContext()->connection = new HoldingConnection(&context);
        request.beginTransaction();
        for (int i = 0; i < commands; ++i) {
            if (i == commands - 1)
                request.getTmpRequestContext()->handler = handler;
            std::unique_ptr<KRAMessageIterator> it(request.beginCommand("ping", flags));
            request.endCommandWithAnswer(parserFor(data[1 + i], outs[i]));
        }
        check(request.endTransaction(handler) == 0, "the send failed");
    }
    check(context != nullptr, "nothing was posted");
    for (int round = 0; round < 2 && context; ++round) {
        KRAMessage* reply = KRAMsgFactory::createNew(bytes.data(), complete);
        if (!reply)
            break;
        KRATaskHandler* held = context->copy();
        held->handle(reply);
        held->destroy();
    }
    if (context) {
        KRATaskHandler* held = context->copy();
        held->abort(-1); // a request still open ends with its link
        held->destroy();
    }
    check(handler->finishes == 1, "the handler did not finish exactly once");
    handler->destroy();
    check(liveHandlers == 0, "a handler outlived its request");
    return 0;
}
