// Reads back the argument vector of the platform's in-VE execution tool as a
// scripted start recorded it: "veexec", its options (each with its value but
// "-p"), the VE identifier and root, then the command's words with the
// backslashes put in front of double quotes and backslashes taken out again.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace krasystest {

struct VEExecWords {
    std::vector<std::string> prefix;  // "veexec", the options, the VE id and root
    std::vector<std::string> command; // the words run inside the VE, unescaped
};

inline std::string unescapedVEExecWord(const std::string& word)
{
    std::string plain;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size() && (word[i + 1] == '"' || word[i + 1] == '\\'))
            ++i;
        plain += word[i];
    }
    return plain;
}

// A vector that is no veexec vector fails the test.
inline VEExecWords veexecWords(const std::vector<std::string>& argv)
{
    static const std::set<std::string> withValue = {"-s", "-O", "-u", "-U", "-G",
                                                    "-g", "-r", "-d", "-m"};
    VEExecWords words;
    size_t i = 0;
    if (argv.empty() || argv[0] != "veexec") {
        ADD_FAILURE() << "not a veexec vector";
        return words;
    }
    words.prefix.push_back(argv[i++]);
    while (i < argv.size() && (withValue.count(argv[i]) || argv[i] == "-p")) {
        bool valued = argv[i] != "-p";
        words.prefix.push_back(argv[i++]);
        if (valued && i < argv.size())
            words.prefix.push_back(argv[i++]);
    }
    if (argv.size() - i < 2) {
        ADD_FAILURE() << "a veexec vector without VE identifier and root";
        return words;
    }
    words.prefix.push_back(argv[i++]); // the VE identifier
    words.prefix.push_back(argv[i++]); // its root
    for (; i < argv.size(); ++i)
        words.command.push_back(unescapedVEExecWord(argv[i]));
    return words;
}

} // namespace krasystest
