#include "common/ErrorMessage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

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
