// A real program's standard output, for the tests that check what a tool
// (ssh, rpm, dpkg-deb...) makes of the arguments the libraries give it. It
// starts through the child-process core, so a test that scripts the tool
// runs hands this start over (ScriptedChildRunner's handOver) to reach it.
#pragma once

#include "common/HWExec.h"

#include <string>
#include <vector>

namespace kratest {

// argv's standard output, or "exit N" when it fails ("exit: cannot start"
// when it does not start); argv[0] is searched on PATH.
inline std::string toolOutput(const std::vector<std::string>& argv)
{
    std::vector<const char*> list;
    for (const std::string& word : argv)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    HWExec runner;
    if (runner.exec(GenExec::STREAM_OUT, list.data(), nullptr) != 0)
        return "exit: cannot start";
    std::string out;
    while (const char* line = runner.gets(GenExec::STREAM_OUT))
        out += std::string(line) + "\n";
    int status = runner.wait();
    return status == 0 ? out : "exit " + std::to_string(status);
}

} // namespace kratest
