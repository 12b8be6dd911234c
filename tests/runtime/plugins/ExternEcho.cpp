// kra_extern_echo: the external operator program of the tests.
//   kra_extern_echo RECORD NAME [deaf]
// Writes to RECORD the descriptors it holds ("fds 0 1 2") and the signals
// not at their default disposition or blocked ("signals" and their numbers),
// then runs operator NAME on descriptor 0: the first message it gets is
// recorded ("first configuration" for one without a target, else "first
// <target>"), a configuration is taken as its own, and ping is answered
// with ok. With "deaf" it never reads at all; with "hang" it answers the
// first ping (so a test can time the next one on a started program), then
// starts a child of its own ("child <pid>") and waits for ever.
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/core/internal/OperatorProcess.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string record;

void note(const std::string& line)
{
    std::ofstream(record, std::ios::app) << line << "\n";
}

void noteDescriptors()
{
    std::set<int> fds;
    DIR* listing = opendir("/proc/self/fd");
    if (!listing)
        return;
    while (struct dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.')
            fds.insert(atoi(entry->d_name));
    fds.erase(dirfd(listing));
    closedir(listing);
    std::string line = "fds";
    for (int fd : fds)
        line += " " + std::to_string(fd);
    note(line);
}

void noteSignals()
{
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    std::string line = "signals";
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action;
        if (sigaction(number, nullptr, &action) != 0)
            continue;
        if (action.sa_handler == SIG_IGN || sigismember(&blocked, number) == 1)
            line += " " + std::to_string(number);
    }
    note(line);
}

class EchoOperator : public KRAOperatorFunctional {
public:
    explicit EchoOperator(const char* name) : KRAOperatorFunctional(name)
    {
        setCommands(&table());
    }

    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override
    {
        const std::string target = message->getTarget();
        if (!m_seen) {
            m_seen = true;
            note("first " + (target.empty() ? std::string("configuration") : target));
        }
        if (target.empty()) {
            setConfiguration(message);
            message->destroy();
            return;
        }
        KRAOperatorFunctional::handleIncoming(message, accesser);
    }

    int ping(KRAMessageIterator*, KRAMessageIterator* reply)
    {
        if (!hang || !m_pinged) {
            m_pinged = true;
            return addOk(reply);
        }
        pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        note("child " + std::to_string(child));
        for (;;)
            pause();
    }

    static bool hang;

private:
    static KRAOpMethodMap& table()
    {
        static KRAOpMethodMap::MapElem rows[] = {
            {"ping", {kraOpMethod(&EchoOperator::ping), true}},
        };
        static KRAOpMethodMap commands(rows, 1);
        return commands;
    }

    bool m_seen = false;
    bool m_pinged = false;
};

bool EchoOperator::hang = false;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    record = argv[1];
    noteDescriptors();
    noteSignals();
    if (argc > 3 && strcmp(argv[3], "deaf") == 0) {
        for (;;)
            pause();
    }
    EchoOperator::hang = argc > 3 && strcmp(argv[3], "hang") == 0;
    kra_process::runOperator(new EchoOperator(argv[2]), 0, nullptr);
    return 0;
}
