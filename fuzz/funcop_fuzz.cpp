// Requests from any bytes through the command dispatch of the test operator
// funcop, whose replies go to an accesser that keeps them. Invariants: no
// crash or leak, at most one final reply, and no program output hook left
// behind. Only the operator's printf runs for real; any other program start
// (the sleep an exec value asks for) is refused, so no input can stall.
#include "FuzzSupport.h"

#include "common/GenExec.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildRunner.h"
#include "runtime/support/FuncOperator.h"

#include <cerrno>

namespace {

class PrintfOnly : public KRAChildRunner {
public:
    PrintfOnly() : m_real(KRAChildRunner::setRunner(this)) {}
    pid_t start(const KRAChildRequest& request, int* execError) override
    {
        if (request.command && !request.command->arguments().empty() &&
            request.command->arguments()[0] == "printf")
            return m_real->start(request, execError);
        errno = EPERM;
        return KRAChildLauncher::kNoFork;
    }
    int wait(pid_t pid, bool block, int* status) override
    {
        return m_real->wait(pid, block, status);
    }
    int signal(pid_t pid, int number) override { return m_real->signal(pid, number); }

private:
    KRAChildRunner* m_real;
};

struct Harness {
    Harness() : sink(new kratest::RecordingAccesser(&op)) { op.initAccesser(sink); }
    PrintfOnly runner;
    kratest::FuncOperator op;
    kratest::RecordingAccesser* sink; // the operator's
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness();
    KRAMessage* request = kfuzz::messageFromBytes(data, size);
    if (!request)
        return 0;
    harness->op.process(request);
    int finals = 0;
    for (KRAMessage* message : harness->sink->sent()) {
        int type = 0;
        message->getType(&type);
        if (!(type & (KRA_MSG_MORE | KRA_MSG_REQUEUE)))
            ++finals;
    }
    harness->sink->clear();
    kfuzz::check(finals <= 1, "more than one final reply");
    kfuzz::check(GenExec::callback == nullptr, "the program output hook outlived the request");
    return 0;
}
