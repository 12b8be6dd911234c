// A stand-in for the platform's control tool: a script that records its
// arguments and execs the connection tests' peer program in its "reply"
// mode, so a pipe on the console command address exchanges messages. Set
// through the library's platform paths for the object's lifetime.
#pragma once

#include "lib/internal/TestSeams.h"
#include "support/TestSupport.h"

#include <string>

namespace kralibtest {

class FakeKrctl {
public:
    FakeKrctl() : m_saved(kralib_paths::krctlTool)
    {
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir.file("args") +
                             "'\nexec '" KRA_CONNECTION_PEER "' reply\n";
        m_ok = kratest::writeFile(m_dir.file("krctl"), script, 0755);
        kralib_paths::krctlTool = m_dir.file("krctl");
    }
    ~FakeKrctl() { kralib_paths::krctlTool = m_saved; }
    FakeKrctl(const FakeKrctl&) = delete;
    FakeKrctl& operator=(const FakeKrctl&) = delete;

    bool ready() const { return m_ok; }
    // The arguments of the last run, one per line.
    std::string arguments() const { return kratest::readFile(m_dir.file("args")); }

private:
    kratest::TempDir m_dir;
    std::string m_saved;
    bool m_ok = false;
};

} // namespace kralibtest
