// What a program run inside a VE gets: its arguments and environment, the
// user, groups, root and working directory and file-creation mask it runs
// with, its standard input and which of its outputs the caller wants back.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAProgMExecParams {
public:
    std::vector<std::string> argv; // the program's path first
    std::vector<std::string> envp;
    std::string user;                // by name; wins over uid
    int uid = -1;                    // -1: not given
    std::vector<std::string> groups; // by name; win over gids
    std::vector<int> gids;
    std::string chroot;
    std::string chdir;
    int umask = -1; // -1: not given
    std::string input;
    bool wantOutput = false;
    bool wantError = false;
};
