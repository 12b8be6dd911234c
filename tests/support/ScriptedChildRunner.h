// A child runner for tests (see common/internal/ChildRunner.h): while it
// lives it replaces the process-wide runner, records the argument vector and
// environment of each start and answers in turn with scripted output, wait
// status or exec failure, without forking. So code that runs tools through
// GenExec and the pipes can be tested where the tools are missing. Its
// children have ended as soon as they start. The scripted output is written
// into the child's pipes before anyone reads them: it must fit (64 KiB).
#pragma once

#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"
#include "common/internal/ChildRunner.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kratest {

class ScriptedChildRunner : public KRAChildRunner {
public:
    struct Answer {
        std::string out;   // written to the child's standard output
        std::string err;   // written to its standard error
        int status = 0;    // raw wait status: exit code 3 is 3 << 8
        int execError = 0; // non-zero: the exec fails with this error number
    };
    // What a start asked for; both empty for a child that runs a function.
    struct Start {
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };

    ScriptedChildRunner() : m_previous(KRAChildRunner::setRunner(this)) {}
    ~ScriptedChildRunner() override { KRAChildRunner::setRunner(m_previous); }
    ScriptedChildRunner(const ScriptedChildRunner&) = delete;
    ScriptedChildRunner& operator=(const ScriptedChildRunner&) = delete;

    // Queues the answer to the next start; a start with none queued exits 0
    // without output.
    void script(const Answer& answer) { m_answers.push_back(answer); }

    std::vector<Start> starts;
    std::vector<std::pair<pid_t, int>> signals; // pid and signal number, in order

    pid_t start(const KRAChildRequest& request, int* execError) override
    {
        Start started;
        if (request.command) {
            started.argv = request.command->arguments();
            started.env = request.command->environment();
        }
        starts.push_back(started);
        Answer answer = m_next < m_answers.size() ? m_answers[m_next++] : Answer();
        writeAll(request.stdio[1], answer.out);
        writeAll(request.stdio[2], answer.err);
        *execError = request.awaitExec ? answer.execError : 0;
        pid_t pid = m_nextPid++;
        m_ended[pid] = answer.status;
        return pid;
    }

    int wait(pid_t pid, bool, int* status) override
    {
        auto child = m_ended.find(pid);
        if (child == m_ended.end()) {
            errno = ECHILD;
            return KRAChildLauncher::kFailed;
        }
        *status = child->second;
        m_ended.erase(child);
        return KRAChildLauncher::kEnded;
    }

    int signal(pid_t pid, int number) override
    {
        signals.emplace_back(pid, number);
        return 0;
    }

private:
    // Only into descriptors: the inherited streams and /dev/null get nothing.
    static void writeAll(int fd, const std::string& text)
    {
        for (size_t done = 0; fd >= 0 && done < text.size();) {
            ssize_t count = write(fd, text.data() + done, text.size() - done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            done += static_cast<size_t>(count);
        }
    }

    KRAChildRunner* m_previous;
    std::vector<Answer> m_answers;
    size_t m_next = 0;
    std::map<pid_t, int> m_ended; // started and not yet waited for: pid -> status
    pid_t m_nextPid = 900000;     // beyond the usual pid range; never signalled for real
};

} // namespace kratest
