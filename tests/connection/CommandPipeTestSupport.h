// Shared pieces of the local-command and ssh pipe tests: a recording reply
// handler, an address made of a plain argument vector, and the loop-less
// driving of a pipe (write everything queued, read until a condition holds).
#pragma once

#include "common/AutoDestroy.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRALocalCommandAddress.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

namespace cmdtest {

// The program built beside the tests that answers, exits or stands in for ssh.
inline std::string peerPath()
{
    return KRA_CONNECTION_PEER;
}

// Keeps what a pipe hands it: the messages' origin, target and session
// texts, and the abort codes.
class Recorder : public KRATaskHandler {
public:
    struct Reply {
        std::string origin;
        std::string target;
        std::string session;
    };
    int handle(KRAMessage* message) override
    {
        auto_destroy<KRAMessage> held(message);
        Reply reply;
        reply.origin = message->getOrigin();
        reply.target = message->getTarget();
        message->getSession(&reply.session);
        replies.push_back(reply);
        return 0;
    }
    int abort(int code) override
    {
        aborts.push_back(code);
        return 0;
    }
    std::vector<Reply> replies;
    std::vector<int> aborts;
};

// A reference to a counted object, given up at the end of the scope.
template <class T>
class Held {
public:
    explicit Held(T* object) : m_object(object) {}
    ~Held()
    {
        if (m_object)
            m_object->destroy();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

// A local command given directly as its argument vector.
class ArgvAddress : public KRALocalCommandAddress {
public:
    explicit ArgvAddress(std::vector<std::string> argv) : m_argv(std::move(argv)) {}
    std::string getAddress() override { return "local"; }
    std::string getCommand(const std::string& extra) override
    {
        std::string command = m_argv.empty() ? "" : m_argv[0];
        if (!extra.empty())
            command += " " + extra;
        for (size_t i = 1; i < m_argv.size(); ++i)
            command += " " + m_argv[i];
        return command;
    }
    int getArguments(const std::string& extra, std::vector<std::string>& argv) override
    {
        argv = m_argv;
        if (!extra.empty() && !argv.empty())
            argv.insert(argv.begin() + 1, extra);
        return 0;
    }

private:
    std::vector<std::string> m_argv;
};

inline KRAMessage* newRequest()
{
    KRAMessage* message = KRAMsgFactory::createNew();
    EXPECT_EQ(0, message->create("packet"));
    EXPECT_EQ(0, message->setOrigin("tester"));
    return message;
}

// Posts a request with handler for its replies and writes everything queued.
inline void send(KRAIOPipe* pipe, KRATaskHandler* handler)
{
    KRATaskId id;
    KRAMessage* request = newRequest();
    ASSERT_EQ(0, pipe->post(request, handler, &id, false));
    for (;;) {
        ASSERT_EQ(0, pipe->prepareWrite());
        if (!pipe->getWriteBuffer())
            return;
        ASSERT_EQ(0, pipe->write(true));
    }
}

inline double now()
{
    struct timespec value;
    clock_gettime(CLOCK_MONOTONIC, &value);
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

// Runs read steps as the event loop would until done() holds (0), a step
// fails (its result: the pipe must be closed), or seconds pass (1).
inline int readUntil(KRAIOPipe* pipe, const std::function<bool()>& done, double seconds = 20)
{
    double deadline = now() + seconds;
    while (!done()) {
        if (now() > deadline)
            return 1;
        struct pollfd entry = {pipe->getReadHandle(), POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        int result = pipe->read();
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace cmdtest
