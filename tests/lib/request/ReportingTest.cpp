// Last error and progress reporting: the 4095-character cut, texts stored as
// data, and the handler's references.
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Net count of CountingHandler objects constructed minus destroyed; a zero means every handler
// handed to a progress object was deleted once its last reference went.
std::atomic<int> liveHandlers{0};

// Keeps each progress text it receives, in order, so a test can check both what arrived and how
// many times.
class CountingHandler : public KRAProgressHandler {
public:
    CountingHandler() { ++liveHandlers; }
    ~CountingHandler() override { --liveHandlers; }
    void handleProgress(const KRARequestProgressData& data) override
    {
        texts.push_back(data.message);
    }
    std::vector<std::string> texts;
};

} // namespace

TEST(ReportingTest, NewObjectHasNoError)
{
    KRAErrorProcessSys errors;
    EXPECT_EQ(0, errors.getLastError().code);
    EXPECT_STREQ("", errors.getLastErrorStr());
}

TEST(ReportingTest, LongTextsAreCutAt4095Characters)
{
    // 4095 is kept whole, while 4096 and 10000 are cut; all three must come out as 4095 'x', so
    // the stored text never exceeds that length.
    for (size_t length : {4095, 4096, 10000}) {
        std::string text(length, 'x');
        KRAErrorProcessSys errors;
        errors.fsetLastError(-7, "%s", text.c_str());
        EXPECT_EQ(-7, errors.getLastError().code);
        EXPECT_EQ(std::string(4095, 'x'), errors.getLastError().message) << length;

        KRAProgressProcessSys progress;
        CountingHandler* handler = new CountingHandler;
        progress.setProgressHandler(handler);
        progress.fthrowProgress("%s", text.c_str());
        ASSERT_EQ(1u, handler->texts.size());
        EXPECT_EQ(std::string(4095, 'x'), handler->texts[0]);
        // This drops only the test's reference; progress still holds its own until it leaves scope
        // at the end of the iteration.
        handler->destroy();
    }
}

// "%n%s%s" would be read as directives if it were used as a format, so an unchanged copy shows the
// text is stored as plain data.
TEST(ReportingTest, CopiedErrorTextIsNeverAFormat)
{
    KRAErrorProcessSys source;
    source.setLastError(KRARequestErrorData(12, "%n%s%s"));
    KRAErrorProcessSys copy;
    copy.fsetLastError(source);
    EXPECT_EQ(12, copy.getLastError().code);
    EXPECT_STREQ("%n%s%s", copy.getLastErrorStr());
    // Copying an object onto itself must keep the same text and not lose it.
    copy.fsetLastError(copy);
    EXPECT_STREQ("%n%s%s", copy.getLastErrorStr());
}

TEST(ReportingTest, ProgressReachesTheHandlerOnceAndHoldsItsReference)
{
    {
        KRAProgressProcessSys progress;
        progress.fthrowProgress("dropped %d", 1); // no handler: nothing happens
        CountingHandler* handler = new CountingHandler;
        progress.setProgressHandler(handler);
        handler->destroy(); // the object keeps its own reference
        ASSERT_EQ(1, liveHandlers.load());
        progress.fthrowProgress("step %d", 2);
        // The pointer comes with its own reference, released by held->destroy() below; the count
        // stays at 1 until fsetProgressHandler, which shows the object still holds a reference.
        KRAProgressHandler* held = progress.getProgressHandler();
        ASSERT_EQ(handler, held);
        EXPECT_EQ(std::vector<std::string>{"step 2"}, handler->texts);
        held->destroy();

        // Taking over from an object without a handler clears it.
        KRAProgressProcessSys empty;
        // The other object's null handler is taken as it is, and the old handler is released,
        // which brings the count to 0.
        progress.fsetProgressHandler(empty);
        EXPECT_EQ(nullptr, progress.getProgressHandler());
        EXPECT_EQ(0, liveHandlers.load());
    }
    {
        KRAProgressProcessSys from;
        KRAProgressProcessSys to;
        CountingHandler* handler = new CountingHandler;
        from.setProgressHandler(handler);
        // to takes a reference of its own, so clearing from and destroying the test's pointer
        // leave the handler alive.
        to.fsetProgressHandler(from);
        from.setProgressHandler(nullptr);
        handler->destroy();
        ASSERT_EQ(1, liveHandlers.load()); // held by `to` alone
        to.fthrowProgress("moved");
        EXPECT_EQ(std::vector<std::string>{"moved"}, handler->texts);
        // Clearing the last holder deletes the handler.
        to.setProgressHandler(nullptr);
        EXPECT_EQ(0, liveHandlers.load());
    }
}
