/*
 * Implements rawop's operator and factory. handleIncoming splits each request's data/value into a
 * command word and an optional number, then dispatches on the word. answer() and report() build
 * the reply as a packet addressed to the request's origin with the request's identifier, and send
 * it through the operator's accesser, or destroy it when there is none. A message with no command
 * word is only counted as a configuration. The registered factory is a static object reached
 * through rawFactory(), and its accessers are single-process ones.
 */
#include "runtime/support/RawOperator.h"

#include "common/internal/ChildLauncher.h"
#include "common/internal/ClockSeam.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace kratest {

namespace {

// The two-argument constructor is the registering one, used here with queue limit 32; being a
// static object, it lasts until the program exits.
RawOpFactory rawRegistered("rawop", 32);

// The grandchild's body waits for signals for ever, so it ends only when a signal ends it; the
// return is never reached.
int pauseForever(void*)
{
    for (;;)
        pause();
    return 0;
}

// Takes the first NUL-terminated field of /proc/self/cmdline, which is the process's argv[0];
// empty when the file cannot be read.
std::string processTitle()
{
    std::ifstream cmdline("/proc/self/cmdline");
    std::string title;
    std::getline(cmdline, title, '\0');
    return title;
}

} // namespace

RawOpFactory& rawFactory()
{
    return rawRegistered;
}

KRAAccesser* RawOpFactory::newAccesser(KRAOperator* owner)
{
    return new KRAAccesserSingle(owner, this);
}

RawOperator::RawOperator() : KRAOperator("rawop")
{
    // Both clock seams are reset with null before any request is handled, so time read in this
    // operator does not follow a fake clock a test installed.
    kracommon_clock::replaceNow(nullptr);
    kracommon_clock::replaceSleep(nullptr);
}

void RawOperator::answer(KRAMessage* request, const std::string& value, int type)
{
    std::string id;
    request->getID(&id);
    // The reply's target is the request's origin and its identifier is the request's, so the
    // sender can match it; the value goes under /data through an iterator.
    KRAMessage* reply = genPacket(request->getOrigin(), 0, id, 0);
    reply->setType(type);
    KRAMessageIteratorPtr cursor(reply->newIterator());
    cursor->seek("/data");
    cursor->putValue(value, "value");
    // Without an accesser the reply has nowhere to go, so it is destroyed rather than leaked.
    if (m_accesser)
        m_accesser->send(reply);
    else
        reply->destroy();
}

void RawOperator::report(KRAMessage* request)
{
    std::string id;
    request->getID(&id);
    KRAMessage* reply = genPacket(request->getOrigin(), 0, id, 0);
    std::ostringstream fds;
    // Each descriptor number is followed by a space, so descriptors 0, 1 and 2 give "0 1 2 ".
    for (int fd : openDescriptors(getpid()))
        fds << fd << ' ';
    KRAMessageIteratorPtr cursor(reply->newIterator());
    cursor->seek("/data");
    // For example "4321 4321" when process 4321 leads its own group.
    cursor->putValue(std::to_string(getpid()) + " " + std::to_string(getpgrp()), "value");
    cursor->putValue(processTitle(), "name");
    cursor->putValue(fds.str(), "list");
    if (m_accesser)
        m_accesser->send(reply);
    else
        reply->destroy();
}

void RawOperator::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    std::istringstream words(valueOf(message));
    std::string command;
    long number = 0;
    // "progress 3" gives command progress and number 3; for "echo hi" the number extraction fails
    // and number is 0.
    words >> command >> number;
    if (command.empty()) {
        ++m_configurations; // nothing to answer: the owner's configuration
    } else if (command == "header") {
        int type = 0, priority = 0;
        message->getType(&type);
        message->getPriority(&priority);
        answer(message, std::to_string(type) + " " + std::to_string(priority), 0);
    } else if (command == "configs") {
        answer(message, std::to_string(m_configurations), 0);
    } else if (command == "echo") {
        // substr(5) drops the first five characters, "echo ", so the rest comes back with its
        // inner spaces unchanged.
        answer(message, valueOf(message).substr(5), 0);
    } else if (command == "progress") {
        // Each report is sent with type KRA_MSG_MORE; number 3 gives "0", "1", "2" and then "done"
        // with type 0, while 0 or a negative number sends only "done".
        for (long i = 0; i < number; ++i)
            answer(message, std::to_string(i), KRA_MSG_MORE);
        answer(message, "done", 0);
    } else if (command == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number));
        answer(message, "slept", 0);
    } else if (command == "usleep") {
        std::this_thread::sleep_for(std::chrono::microseconds(number));
        answer(message, "slept", 0);
    } else if (command == "exit") {
        // Flushes stdio first because _exit skips the buffers; the request is never answered or
        // destroyed.
        fflush(nullptr);
        _exit(static_cast<int>(number));
    } else if (command == "kill") {
        raise(SIGKILL);
    } else if (command == "ignoreterm") {
        signal(SIGTERM, SIG_IGN);
        answer(message, "ignoring", 0);
    } else if (command == "grandchild") {
        KRAChildRequest request;
        request.action = &pauseForever;
        request.awaitExec = false;
        int execError = 0;
        // awaitExec is false because the child runs pauseForever without exec; the answer is
        // whatever start returns.
        answer(message, std::to_string(KRAChildLauncher::start(request, &execError)), 0);
    } else if (command == "report") {
        report(message);
    } else {
        answer(message, "unknown", 0);
    }
    // Every branch that gets here leaves the request to be destroyed now; exit and kill end the
    // process before this line.
    message->destroy();
}

} // namespace kratest
