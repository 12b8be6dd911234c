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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kratest {

class ScriptedChildRunner : public KRAChildRunner {
public:
    struct Start;
    struct Answer;
    // A child that writes out and exits with code.
    static Answer exiting(int code, const std::string& out = std::string());
    struct Answer {
        std::string out;   // written to the child's standard output
        std::string err;   // written to its standard error
        int status = 0;    // raw wait status: exit code 3 is 3 << 8
        int execError = 0; // non-zero: the exec fails with this error number
        // Runs at the start, before the output is written.
        std::function<void(const Start&)> atStart = nullptr;
        // The replaced runner starts the child for real (and waits for it),
        // after atStart.
        bool handOver = false;
    };
    // What a start asked for; argv and env empty for a child that runs a function.
    struct Start {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string in;          // written to its standard input pipe, as read at the wait
        bool action = false;     // a function to run in a forked child: answered, not run
        bool newSession = false; // started in its own session (detached)
        std::vector<int> keepOpen; // descriptors left open across the exec
    };

    ScriptedChildRunner() : m_previous(KRAChildRunner::setRunner(this)) {}
    ~ScriptedChildRunner() override
    {
        KRAChildRunner::setRunner(m_previous);
        for (const auto& child : m_ended)
            if (child.second.input >= 0)
                close(child.second.input);
    }
    ScriptedChildRunner(const ScriptedChildRunner&) = delete;
    ScriptedChildRunner& operator=(const ScriptedChildRunner&) = delete;

    // Queues the answer to the next start; a start with none queued exits 0
    // without output.
    void script(const Answer& answer) { m_answers.push_back(answer); }

    std::vector<Start> starts;
    std::vector<std::pair<pid_t, int>> signals; // pid and signal number, in order
    bool strict = false;                        // a start without a queued answer fails the test
    // Operator processes (action starts) are forked for real by the replaced
    // runner, without an answer of theirs, while programs stay scripted.
    bool handOverActions = false;

    // The bookkeeping is locked: real children are started and waited for
    // on more than one thread (a director's loop waits for its link program
    // while the test runs a tool). The lock is not held across a real start
    // or wait, which may block, nor across atStart, which may start more.
    pid_t start(const KRAChildRequest& request, int* execError) override
    {
        Start started;
        if (request.command) {
            started.argv = request.command->arguments();
            started.env = request.command->environment();
        }
        started.action = request.action != nullptr;
        started.newSession = request.newSession;
        started.keepOpen = request.keepOpen;
        Answer answer;
        size_t index;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            starts.push_back(started);
            index = starts.size() - 1; // atStart may start more children
            if (handOverActions && started.action)
                answer.handOver = true;
            else if (m_next < m_answers.size())
                answer = m_answers[m_next++];
            else if (strict)
                ADD_FAILURE() << "a start without a scripted answer: " << joined(started.argv);
        }
        if (answer.atStart)
            answer.atStart(started);
        if (answer.handOver)
            return startReal(request, execError);
        writeAll(request.stdio[1], answer.out);
        writeAll(request.stdio[2], answer.err);
        *execError = request.awaitExec ? answer.execError : 0;
        int input = keepInput(request.stdio[0]);
        std::lock_guard<std::mutex> hold(m_lock);
        pid_t pid = m_nextPid++;
        m_ended[pid] = {answer.status, index, input};
        return pid;
    }

    int wait(pid_t pid, bool block, int* status) override
    {
        if (handedOver(pid)) {
            int result = m_previous->wait(pid, block, status);
            if (result != KRAChildLauncher::kRunning) {
                std::lock_guard<std::mutex> hold(m_lock);
                m_handedOver.erase(pid);
            }
            return result;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        auto child = m_ended.find(pid);
        if (child == m_ended.end()) {
            errno = ECHILD;
            return KRAChildLauncher::kFailed;
        }
        *status = child->second.status;
        if (child->second.input >= 0) {
            readAll(child->second.input, &starts[child->second.start].in);
            close(child->second.input);
        }
        m_ended.erase(child);
        return KRAChildLauncher::kEnded;
    }

    int signal(pid_t pid, int number) override
    {
        if (handedOver(pid))
            return m_previous->signal(pid, number);
        std::lock_guard<std::mutex> hold(m_lock);
        signals.emplace_back(pid, number);
        return 0;
    }

private:
    pid_t startReal(const KRAChildRequest& request, int* execError)
    {
        pid_t pid = m_previous->start(request, execError);
        if (pid > 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_handedOver.insert(pid);
        }
        return pid;
    }

    bool handedOver(pid_t pid)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_handedOver.count(pid) != 0;
    }

    struct Ended {
        int status;   // the raw wait status to answer
        size_t start; // its entry in starts
        int input;    // our copy of its standard input pipe, or -1
    };

    static std::string joined(const std::vector<std::string>& words)
    {
        std::string text;
        for (const std::string& word : words)
            text += (text.empty() ? "" : " ") + word;
        return text;
    }

    // A copy of the child's end of a standard input pipe, read at the wait;
    // -1 for anything else (a file or socket would be read from under its owner).
    static int keepInput(int fd)
    {
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
            return -1;
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0)
            fcntl(copy, F_SETFL, fcntl(copy, F_GETFL) | O_NONBLOCK);
        return copy;
    }

    // What the pipe holds now; a writer that has not closed its end is not waited for.
    static void readAll(int fd, std::string* text)
    {
        char buffer[4096];
        for (;;) {
            ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            text->append(buffer, static_cast<size_t>(count));
        }
    }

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
    std::map<pid_t, Ended> m_ended; // started and not yet waited for
    std::set<pid_t> m_handedOver;   // started by the replaced runner
    pid_t m_nextPid = 900000;       // beyond the usual pid range; never signalled for real
    std::mutex m_lock;
};

inline ScriptedChildRunner::Answer ScriptedChildRunner::exiting(int code, const std::string& out)
{
    Answer answer;
    answer.status = code << 8;
    answer.out = out;
    return answer;
}

} // namespace kratest
