// Fixtures of the statistics parser tests: a reply written in one line, met
// by a parser both as built and re-read from its wire bytes, with the cursor
// on the reply element (the first child of "data").
#pragma once

#include "lib/LibTestSupport.h"
#include "lib/TreeBuilder.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kralibtest {

typedef std::unique_ptr<KRAMessage, void (*)(KRAMessage*)> HeldMessage;

inline void releaseMessage(KRAMessage* message)
{
    if (message)
        message->destroy();
}

// The message re-read from the bytes of message; null when that fails.
inline KRAMessage* wireCopy(KRAMessage* message)
{
    char* bytes = nullptr;
    int length = 0;
    if (message->decode(&bytes, &length) != 0)
        return nullptr;
    KRAMessage* copy = KRAMsgFactory::createNew(bytes, length);
    free(bytes);
    return copy;
}

// Runs body once per form of the packet holding tree, with a fresh cursor
// on the reply element each time; the form's name goes into the trace.
// prepare, when given, finishes the built packet before it is copied.
inline void inBothForms(const std::string& tree,
                        const std::function<void(KRAMessageIterator*)>& body,
                        const std::function<void(KRAMessage*)>& prepare = nullptr)
{
    HeldMessage built(TreeBuilder::packet(tree), releaseMessage);
    ASSERT_TRUE(built) << tree;
    if (prepare)
        prepare(built.get());
    HeldMessage wire(wireCopy(built.get()), releaseMessage);
    ASSERT_TRUE(wire) << tree;
    for (KRAMessage* message : {built.get(), wire.get()}) {
        SCOPED_TRACE(message == built.get() ? "as built" : "from wire bytes");
        KRAMessageIteratorPtr cursor(message->newIterator());
        ASSERT_EQ(0, cursor->seek("data"));
        ASSERT_EQ(0, cursor->firstChild());
        body(cursor.get());
    }
}

} // namespace kralibtest

namespace kralibtest {

// Times as the fixtures write them, and the interval every interval kind
// carries.
const char* const kStart = "2020-01-01T00:00:10+0000";
const char* const kEnd = "2020-01-01T00:01:10+0000";
const std::string kInterval =
    std::string("interval{start_time=") + kStart + ",end_time=" + kEnd + "}";

// The record parsers' two constructor shapes: live data or the stored log.
const bool LIVE = true, LOG = false;

// A record parser of either constructor shape over record.
template <class P>
P makeParser(typename P::Record& record, bool live)
{
    if constexpr (std::is_constructible<P, typename P::Record&, bool>::value)
        return P(record, live);
    else
        return P(record);
}

// One case of a record parser: the children of the kind's element, the
// form, the expected result and a check of the record afterwards.
template <class P>
struct RecordCase {
    const char* name;
    bool live;
    std::string body;
    int result;
    std::function<void(const typename P::Record&)> check;
};

// Runs every case in both message forms under element, each on a fresh
// record.
template <class P>
void runRecordCases(const std::string& element, const std::vector<RecordCase<P>>& cases)
{
    for (const RecordCase<P>& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.live ? " (live)" : " (log)"));
        inBothForms("data{" + element + "{" + c.body + "}}", [&](KRAMessageIterator* cursor) {
            typename P::Record record;
            P parser = makeParser<P>(record, c.live);
            EXPECT_EQ(c.result, parser.parse(nullptr, cursor));
            if (c.check)
                c.check(record);
        });
    }
}

} // namespace kralibtest
