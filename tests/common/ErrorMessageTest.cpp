#include "common/ErrorMessage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string format(const char* fmt, ...) KRA_PRINTF(1, 2);
std::string format(const char* fmt, ...)
{
    va_list arguments;
    va_start(arguments, fmt);
    std::string text = vformatErrorString(fmt, arguments);
    va_end(arguments);
    return text;
}

// The texts the threads below set: "<thread> <step> <length> " then length
// times a letter that thread and step choose, then "|". Lengths up to 2000
// cross the formatter's first buffer of 1024.
struct MarkedText {
    static constexpr size_t kLongest = 2000;

    static char letter(int thread, int step) { return char('a' + (thread * 7 + step) % 26); }
    static size_t length(int thread, int step)
    {
        return size_t(thread * 131 + step * 17) % kLongest;
    }

    MarkedText()
    {
        for (size_t i = 0; i < fills.size(); ++i)
            fills[i] = std::string(kLongest, char('a' + i));
    }
    void set(int thread, int step) const
    {
        size_t size = length(thread, step);
        setErrorMessage("%d %d %zu %.*s|", thread, step, size, int(size),
                        fills[letter(thread, step) - 'a'].c_str());
    }
    // True when text is one that set() wrote, whole.
    bool whole(const char* text) const
    {
        int thread = 0;
        int step = 0;
        size_t size = 0;
        int prefix = 0;
        if (std::sscanf(text, "%d %d %zu %n", &thread, &step, &size, &prefix) != 3 ||
            size != length(thread, step))
            return false;
        const char* fill = text + prefix;
        return std::memcmp(fill, fills[letter(thread, step) - 'a'].data(), size) == 0 &&
               std::strcmp(fill + size, "|") == 0;
    }

    std::array<std::string, 26> fills;
};

} // namespace

// The text a process starts with, looked at in a fresh copy of this program:
// cases run before in this one may have set it.
TEST(ErrorMessageChild, EmptyBeforeFirstSet)
{
    if (!kratest::enteredFreshProcess())
        GTEST_SKIP() << "runs only when started by EmptyBeforeFirstSetAndReplacedAfter";
    ASSERT_NE(nullptr, getErrorMessage());
    EXPECT_STREQ("", getErrorMessage());
}

TEST(ErrorMessage, EmptyBeforeFirstSetAndReplacedAfter)
{
    EXPECT_EQ(0, kratest::runInFreshProcess("ErrorMessageChild.EmptyBeforeFirstSet"));
    setErrorMessage("first %d", 1);
    setErrorMessage("%s", "second");
    EXPECT_STREQ("second", getErrorMessage());
}

TEST(ErrorMessage, LengthsAroundTheLimits)
{
    EXPECT_EQ("", format("%s", ""));
    for (size_t length :
         {size_t(1), size_t(1023), size_t(1024), size_t(2000), size_t(99998), size_t(99999)}) {
        std::string text(length, 'x');
        text.back() = 'e';
        EXPECT_EQ(text, format("%s", text.c_str())) << length;
    }
    std::string text(150000, 'y');
    for (size_t length : {size_t(100000), size_t(150000)}) {
        std::string cut = format("%s", text.substr(0, length).c_str());
        EXPECT_EQ(text.substr(0, 99999) + "...", cut);
    }
    setErrorMessage("%s", text.c_str());
    EXPECT_EQ(100002u, std::string(getErrorMessage()).size());
}

TEST(ErrorMessage, ArgumentsFormattedAgainAfterGrowth)
{
    std::string text(3000, 'z');
    EXPECT_EQ("7:" + text + ":8", format("%d:%s:%d", 7, text.c_str(), 8));
}

// Threads that fail at once: every text read is one that some thread set
// whole, and it stays readable while the others go on setting theirs.
TEST(ErrorMessage, ThreadsSettingAndReadingAtOnceSeeWholeTexts)
{
    const int kThreads = 16;
    const int kSteps = 100000;
    const MarkedText texts;
    std::vector<int> broken(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&texts, &broken, t] {
            const char* previous = nullptr;
            for (int step = 0; step < kSteps; ++step) {
                texts.set(t, step);
                // Read before this thread's next read: others have set since.
                if (previous && !texts.whole(previous))
                    ++broken[t];
                previous = getErrorMessage();
                if (!texts.whole(previous))
                    ++broken[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), broken);
    EXPECT_TRUE(texts.whole(getErrorMessage())) << getErrorMessage();
}
