// Fixtures of the migration and backup client tests: a message with a
// cursor on its data element for the record forms, the check of calls that
// a client refuses without sending, and VE configurations that count how
// many of them are alive (copies made through copy() included), so a test
// sees that each record releases exactly what it holds.
#pragma once

#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kralibtest {

// A message holding tree below its root and a cursor on its data element.
struct RecordMessage {
    explicit RecordMessage(const std::string& tree = "data") : message(treeMessage(tree))
    {
        if (message)
            cursor.reset(message->newIterator());
        if (cursor)
            cursor->seek("data");
    }
    std::string data() { return TreeBuilder::renderAt(message.get(), "data"); }
    KRAMessageIterator* it() { return cursor.get(); }

    OwnedMessage message;
    KRAMessageIteratorPtr cursor;
};

// A call that the client refuses: its result and what a pending handler
// hears ("start error:<code>:<text> finish").
struct RefusedCall {
    const char* name;
    std::function<int()> call;
    int result;
    std::string events;
};

// Makes each call with a pending handler and timeout and checks its result,
// the handler's events and the last error. The refusal spends the pending
// options: send (a call that sends and answers 0) then runs synchronously
// and the handler hears nothing more. Counting the packets is the caller's.
template <class Client>
void expectRefusedUnsent(Client& client, const std::vector<RefusedCall>& calls,
                         const std::function<int()>& send)
{
    for (const RefusedCall& refused : calls) {
        SCOPED_TRACE(refused.name);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy(); // the reference its finish releases
        client.async(handler.get(), nullptr)->timeout(30, false);
        EXPECT_EQ(refused.result, refused.call());
        EXPECT_EQ(refused.events, handler->joined());
        EXPECT_EQ(refused.result, client.getLastError().code);
        EXPECT_EQ(0, send());
        EXPECT_EQ(refused.events, handler->joined());
    }
}

class CountedVEConfig : public KRAVEConfig {
public:
    // A new empty configuration, counted.
    static CountedVEConfig* create()
    {
        std::unique_ptr<KRAVEConfig> seed(KRAVEAccess::newVEConfig());
        return seed ? new CountedVEConfig(*seed) : nullptr;
    }

    explicit CountedVEConfig(const KRAVEConfig& other) : KRAVEConfig(other) { ++live(); }
    CountedVEConfig(const CountedVEConfig& other) : KRAVEConfig(other) { ++live(); }
    ~CountedVEConfig() override { --live(); }

    KRAVEConfig* copy() const override { return new (std::nothrow) CountedVEConfig(*this); }

    // How many counted configurations exist now.
    static int& live()
    {
        static int count = 0;
        return count;
    }
};

} // namespace kralibtest
