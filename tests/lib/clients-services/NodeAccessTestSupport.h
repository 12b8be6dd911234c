// What the device, firewall and login ticket client tests share: a call
// refused for a null output, without and with a handler pending.
#pragma once

#include "lib/RequestTestSupport.h"
#include "lib/clients-content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kralibtest {

// call gives -6 with -6 as the last error and sends nothing; a handler
// pending on client is told start, error and finish once, then is done.
template <class P>
void expectRefused(P& client, TestHWNode& node, const std::function<int()>& call)
{
    size_t before = sentCountTo(node);
    EXPECT_EQ(-6, call());
    EXPECT_EQ(-6, client.getLastError().code);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    client.async(handler.get(), nullptr);
    EXPECT_EQ(-6, call());
    EXPECT_EQ(-6, call()); // the handler went with the first refusal
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(before, sentCountTo(node));
}

} // namespace kralibtest
