// Fixtures of the mail and support client tests: a proxy on a test node
// whose every command is answered with ok, a table runner of the commands
// sent, and the refusal check of calls without an output.
#pragma once

#include "lib/clients-content/ContentTestSupport.h"

#include "common/Base64.h"
#include "lib/RequestTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kralibtest {

inline std::string b64(const std::string& text)
{
    return Base64::encode(text);
}

// One call of a proxy and the data element it must send.
struct SentRow {
    const char* name;
    std::function<int()> call;
    std::string sent;
};

// P is a proxy of operator op; commands lists the commands answered ok.
// The director speaks the text form, where Base64 values show their text
// both ways, so goldens and answers hold the Base64 the operator sees.
template <class P>
class ServiceClientFixture : public ClientFixture<P> {
protected:
    ServiceClientFixture(const std::string& op, const std::vector<const char*>& commands)
        : ClientFixture<P>(FakeDirector::kOldVersion), m_op(op)
    {
        for (const char* command : commands)
            this->node->script().set(op, command, ContentAnswers::ok(op));
    }

    // The command answered with data{<op>{trees}}.
    void answer(const char* command, const std::vector<std::string>& trees)
    {
        this->node->script().set(m_op, command, ContentAnswers::of(m_op, trees));
    }

    // Each call must succeed and send its data element to the operator.
    void expectSent(const std::vector<SentRow>& rows)
    {
        for (const SentRow& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(0, row.call());
            EXPECT_EQ(m_op, this->lastSent().target);
            EXPECT_EQ(row.sent, this->lastSent().data);
        }
    }

    // Each call is refused with -6, also the last error, and a pending
    // handler is told start, error and finish; nothing is sent.
    void expectRefused(const std::vector<std::function<int()>>& calls)
    {
        for (const auto& call : calls) {
            EXPECT_EQ(-6, call());
            EXPECT_EQ(-6, this->client.getLastError().code);
            Ref<RecordingHandler> handler(new RecordingHandler);
            handler->copy();
            this->client.async(handler.get(), nullptr);
            EXPECT_EQ(-6, call());
            EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
        }
        EXPECT_EQ(0u, this->sentCount());
    }

private:
    std::string m_op;
};

} // namespace kralibtest
