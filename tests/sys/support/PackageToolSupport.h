// What the tests of the package builders and of template management share:
// the names in a directory, a real tool's output (kratest::toolOutput), a
// scripted tool answer and whether a tool is installed.
#pragma once

#include "support/ScriptedChildRunner.h"
#include "support/ToolOutput.h"

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace krasystest {

inline std::set<std::string> entries(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(listing);
    }
    return names;
}

inline kratest::ScriptedChildRunner::Answer answer(const std::string& out, int status = 0,
                                                   int execError = 0)
{
    kratest::ScriptedChildRunner::Answer scripted;
    scripted.out = out;
    scripted.status = status;
    scripted.execError = execError;
    return scripted;
}

// The answer that hands the start to the real child-process core.
inline kratest::ScriptedChildRunner::Answer realTool()
{
    kratest::ScriptedChildRunner::Answer scripted;
    scripted.handOver = true;
    return scripted;
}

inline bool haveTool(const char* name)
{
    for (const char* directory : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(directory) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// ---- started vectors
// One word of a shown vector: bracketed when it holds a blank, so one
// argument is told from two (a path below the test's folder may hold one).
inline std::string shownWord(const std::string& word)
{
    return word.find(' ') == std::string::npos ? word : "[" + word + "]";
}

// Each start's vector on one line, its words shown and joined by blanks.
inline std::vector<std::string> startedVectors(const kratest::ScriptedChildRunner& tools)
{
    std::vector<std::string> all;
    for (const auto& start : tools.starts) {
        std::string text;
        for (const std::string& word : start.argv)
            text += (text.empty() ? "" : " ") + shownWord(word);
        all.push_back(text);
    }
    return all;
}
// ---- end of started vectors

} // namespace krasystest
