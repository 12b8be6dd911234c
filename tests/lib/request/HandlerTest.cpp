// Request handlers: the default failure events, release by handleFinish and
// the error record that the init bookkeeping spreads.
#include "lib/request/KRARequestHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Counts MinimalHandlers constructed minus those destroyed, so a drop back to 0 shows a handler
// was deleted.
std::atomic<int> liveHandlers{0};

// Overrides only the two abstract events.
class MinimalHandler : public KRARequestHandler {
public:
    MinimalHandler() { ++liveHandlers; }
    ~MinimalHandler() override { --liveHandlers; }
    // Records the events, so the tests can tell which one the base class turned a failure into.
    void handleOk() override { ++oks; }
    void handleError(const KRARequestErrorData& error) override { errors.push_back(error); }

    int oks = 0;
    std::vector<KRARequestErrorData> errors;
};

} // namespace

// Each default failure event becomes exactly one handleError with a fixed negative code and its
// library text, and never a handleOk.
TEST(HandlerTest, FailureEventsBecomeErrorsWithLibraryTexts)
{
    struct Row {
        void (KRARequestHandler::*event)();
        int code;
        const char* text;
    } rows[] = {{&KRARequestHandler::handleTimeout, -2, "The request was timeouted"},
                {&KRARequestHandler::handleCancel, -3, "The request was cancelled"},
                {&KRARequestHandler::handleDisconnect, -4, "Connection to kragent was closed"},
                {&KRARequestHandler::handleBroken, -5, "Can't parse kragent message"}};
    for (const Row& row : rows) {
        // Allocated with new because the default handleFinish releases it.
        MinimalHandler* handler = new MinimalHandler;
        (handler->*row.event)();
        ASSERT_EQ(1u, handler->errors.size());
        EXPECT_EQ(row.code, handler->errors[0].code);
        EXPECT_EQ(row.text, handler->errors[0].message);
        EXPECT_EQ(0, handler->oks);
        handler->handleFinish(); // the default releases the handler
        // The count is back to zero each round, so each row's handler is gone before the next one
        // is made.
        EXPECT_EQ(0, liveHandlers.load());
    }
}

// A code with no library text gives an empty message but keeps the code.
TEST(HandlerTest, UnknownCodeGivesAnEmptyText)
{
    MinimalHandler* handler = new MinimalHandler;
    handler->defaultHandleError(4242);
    ASSERT_EQ(1u, handler->errors.size());
    EXPECT_EQ(4242, handler->errors[0].code);
    EXPECT_EQ("", handler->errors[0].message);
    // handleFinish is never called here, so destroy releases the handler.
    handler->destroy();
}

// A handler never attached to a request has no context, connection or message, and abort fails
// with -1.
TEST(HandlerTest, HandlerWithoutContextAnswersNothing)
{
    MinimalHandler* handler = new MinimalHandler;
    EXPECT_EQ(nullptr, handler->getContext());
    EXPECT_EQ(nullptr, handler->getConnection());
    EXPECT_EQ(nullptr, handler->getProcessedMessage());
    EXPECT_EQ(-1, handler->abort(-3));
    // A reference taken by someone else keeps it alive past handleFinish.
    handler->copy();
    // handleFinish drops one reference; the one taken by copy keeps the handler alive until
    // destroy drops it.
    handler->handleFinish();
    EXPECT_EQ(1, liveHandlers.load());
    handler->destroy();
    EXPECT_EQ(0, liveHandlers.load());
}

TEST(HandlerTest, StoredErrorIsSpreadToEveryHandler)
{
    KRARequestErrorData error(-4, "gone");
    // Given the error's address, tell calls handleError with that error on each handler it is
    // applied to. These handlers live on the stack because nothing here finishes them.
    RequestHandlerHandleError tell(&error);
    MinimalHandler first;
    MinimalHandler second;
    tell(&first);
    tell(&second);
    ASSERT_EQ(1u, second.errors.size());
    EXPECT_EQ(-4, first.errors.at(0).code);
    EXPECT_EQ("gone", second.errors[0].message);
}
