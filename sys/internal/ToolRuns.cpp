/*
 * Turns a caller's words into a tool's null-terminated argument vector, runs it through HWExec
 * either collected or detached, and reduces a wait status to an exit code.
 */
#include "sys/internal/ToolRuns.h"

#include "common/ErrorMessage.h"

#include <sys/wait.h>

namespace krasys_tools {

namespace {

const unsigned kOutputLimit = 100000;

} // namespace

bool isToolWord(const std::string& word)
{
    // A leading dash would make the tool read the word as an option.
    if (!word.empty() && word[0] == '-')
        return false;
    for (unsigned char c : word)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

int checkToolWord(const std::string& word, const char* what, int code)
{
    if (isToolWord(word))
        return 0;
    setErrorMessage("invalid %s '%s'", what, word.c_str());
    return code;
}

std::vector<const char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<const char*> list;
    for (const std::string& word : argv)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    return list;
}

int exitCode(int status)
{
    // A negative runner code, or the status of a child killed by a signal, passes through
    // unchanged.
    if (status >= 0 && WIFEXITED(status))
        return WEXITSTATUS(status);
    return status;
}

int runMerged(const std::vector<std::string>& argv, std::string* output)
{
    HWExec runner;
    int status = runner.execWithError(argvPointers(argv).data(), 0, kOutputLimit);
    if (output)
        *output = runner.getOutput(GenExec::STREAM_ERR);
    return status;
}

int startDetached(const std::vector<std::string>& argv)
{
    HWExec runner;
    return runner.exec(GenExec::START_DETACHED, argvPointers(argv).data(), nullptr);
}

void reapFailedStart(GenExec& runner)
{
    // The start's text is saved before wait() and set again after it, so reaping leaves it as the
    // last error.
    std::string reason = getErrorMessage();
    runner.wait();
    setErrorMessage("%s", reason.c_str());
}

} // namespace krasys_tools
