// kra_call's command line: the options (anywhere before a "--", which ends
// them, as getopt-style tools take them) and the words of the command.
// Shared with the end-to-end tests, which check the parsing on a table.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kracall {

struct CallOptions {
    std::vector<std::pair<unsigned, unsigned>> rights; // VE ranges; empty: root's
    int timeout = -1;                                  // seconds; -1: none
    bool progress = false;
    bool help = false;
    std::vector<std::string> words; // the command and its arguments
};

// Reads args (the arguments after the program's name). An option takes its
// value as the next argument or after "=" (--timeout=5). False with *why
// set for an unknown option, a missing or bad value, or no command (unless
// --help was given).
bool parseCallOptions(const std::vector<std::string>& args, CallOptions* options, std::string* why);

} // namespace kracall
