/*
 * Turns output of service tools run inside a VE into records and runs those tools. Each reader
 * takes a single line or a byte text and returns false, Other or -1 for anything it does not
 * recognise. readChkconfigLine carries the xinetd-section flag between calls, so it must see a
 * listing's lines in order. runToolLines streams standard output line by line to a callback under
 * LANG=C, and runToolCollected gathers output up to a byte limit. Name checks keep a service name
 * out of paths and argument vectors unless it passes.
 */
#include "sys/services/internal/ServiceLines.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"
#include "sys/platform/VEExec.h"

#include "common/ErrorMessage.h"
#include "common/internal/CLocale.h"
#include "lib/clients-ve/KRAService.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace krasys_services {

namespace {

// Only this many bytes of a pid file are parsed, so an endless digit run cannot reach strtol.
constexpr size_t kPidBytes = 15;
constexpr int kLineSize = 8192;
constexpr unsigned kOutputLimit = 100000;
// The only environment entry the tools get, so their messages are the English phrases
// readStatusLine searches for.
const char* const kEnglish[] = {"LANG=C", nullptr};

bool isNameCharacter(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || strchr("._@+:-", c) != nullptr;
}

std::vector<std::string> wordsOf(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// "%d:%3s" equal to level; on gets whether the text is "on".
bool readLevelWord(const std::string& word, int level, bool& on)
{
    // With level 3, "3:on" sets on true, "3:off" sets it false (%3s fits "off" in text[4]), and
    // "4:on" returns false.
    int number = -1;
    char text[4] = {};
    if (sscanf(word.c_str(), "%d:%3s", &number, text) != 2 || number != level)
        return false;
    on = strcmp(text, "on") == 0;
    return true;
}

const char* afterBlanks(const std::string& line)
{
    // The pointer points into line and is valid only while line is alive and unchanged.
    const char* start = line.c_str();
    while (isspace(static_cast<unsigned char>(*start)))
        ++start;
    return start;
}

} // namespace

bool validServiceName(const std::string& name)
{
    if (name.empty() || name[0] == '-' || name[0] == '.')
        return false;
    for (char c : name)
        if (!isNameCharacter(c))
            return false;
    return true;
}

bool checkServiceName(const std::string& name)
{
    if (validServiceName(name))
        return true;
    setErrorMessage("invalid service name '%s'", name.c_str());
    return false;
}

bool readChkconfigLine(const std::string& line, bool named, bool& section, KRAService& entry)
{
    // Splitting on whitespace makes leading blanks and tabs irrelevant.
    std::vector<std::string> words = wordsOf(line);
    if (words.size() < 2)
        return false;
    std::string name = words[0];
    // The section starts at the first line whose second word is not a digit, either in a one-name
    // listing or on an "xinetd" line. A heading like "xinetd based services:" only sets it and
    // gives no entry. Nothing resets it, so every later line is read as an xinetd entry.
    if (!section && (named || name == "xinetd") &&
        !isdigit(static_cast<unsigned char>(words[1][0]))) {
        section = true;
        if (words[1].compare(0, 5, "based") == 0)
            return false;
    }
    entry = KRAService();
    entry.state = 0;
    if (section) {
        // "tftp:" becomes "tftp", while a lone ":" is kept as is.
        if (name.size() > 1 && name.back() == ':')
            name.pop_back();
        entry.name = name;
        entry.levels[0] = words[1] == "on";
        entry.xinetd = true;
        return true;
    }
    // A run-level line needs the name plus one "n:state" word per level, each matching its own
    // level in order.
    if (words.size() < 1 + KRAService::kRunLevels)
        return false;
    for (int level = 0; level < KRAService::kRunLevels; ++level)
        if (!readLevelWord(words[1 + level], level, entry.levels[level]))
            return false;
    entry.name = name;
    return true;
}

bool readLevelLink(const std::string& line, int& level, char& letter)
{
    // Only a level from 0 to 6 is accepted, so the caller can index levels with it.
    return sscanf(afterBlanks(line), krasys_paths::kRcLevelLink, &level, &letter) == 2 &&
           level >= 0 && level < KRAService::kRunLevels;
}

bool readNumberLink(const std::string& line, char& letter, int& number)
{
    return sscanf(afterBlanks(line), krasys_paths::kRcNumberLink, &letter, &number) == 2;
}

StatusLine readStatusLine(const std::string& line, std::set<int>& pids)
{
    if (line.find("is running") != std::string::npos) {
        size_t at = line.find("pid ");
        if (at != std::string::npos) {
            // For "sshd (pid 123 456) is running...", 123 and 456 are read, and reading stops at
            // ")". The classic locale keeps digit grouping from changing what counts as a number.
            std::istringstream stream(line.substr(at + 4));
            const kracommon_locale::ClassicNumbers classic(stream);
            for (int pid = 0; stream >> pid;)
                pids.insert(pid);
        }
        return StatusLine::Running;
    }
    // "is running" is tested first, so a line that holds both phrases counts as Running.
    if (line.find("is stopped") != std::string::npos || line.find("dead") != std::string::npos)
        return StatusLine::Stopped;
    return StatusLine::Other;
}

int readPidText(const std::string& bytes)
{
    std::string head = bytes.substr(0, kPidBytes);
    const char* start = head.c_str();
    char* end = nullptr;
    errno = 0;
    // strtol skips leading blanks and stops at the first non-digit: "1234\n" gives 1234, while
    // "0", "-5", "abc" or an out-of-range value give -1.
    long number = strtol(start, &end, 10);
    if (end == start || errno != 0 || number <= 0 || number > INT_MAX)
        return -1;
    return static_cast<int>(number);
}

std::string levelDigits(const KRAService& service)
{
    std::string digits;
    // Levels 2, 3 and 5 on give "235".
    for (int level = 0; level < KRAService::kRunLevels; ++level)
        if (service.levels[level])
            digits += static_cast<char>('0' + level);
    return digits;
}

int runToolLines(const KRAVECore& ve, const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& take)
{
    VEExec runner(&ve, kLineSize);
    // Start failure is kToolNotStarted. The pointer list is a temporary kept alive until exec
    // returns.
    if (runner.exec(GenExec::STREAM_OUT, krasys_tools::argvPointers(argv).data(), kEnglish) != 0)
        return kToolNotStarted;
    while (const char* line = runner.gets(GenExec::STREAM_OUT)) {
        std::string text(line);
        // Both LF and CR are stripped, so CRLF output gives the same text as LF output.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        take(text);
    }
    // Lines already handed to take are not undone when the tool then fails.
    return runner.wait() == 0 ? 0 : -1;
}

int runToolCollected(const KRAVECore& ve, const std::vector<std::string>& argv, std::string* output)
{
    VEExec runner(&ve, kLineSize);
    int status = runner.execWithError(krasys_tools::argvPointers(argv).data(), 0, kOutputLimit);
    // The text comes from STREAM_ERR whether or not the run succeeded, so a failure's message can
    // be shown.
    if (output)
        *output = runner.getOutput(GenExec::STREAM_ERR);
    return status;
}

} // namespace krasys_services
