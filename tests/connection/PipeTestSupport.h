// Helpers of the pipe and connection tests: messages built in a line, a
// recording task handler and a pipe that keeps what nobody asked for.
#pragma once

#include "connection/KRAIOPipe.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pipetest {

// Holds one reference of a counted object and gives it up with destroy().
struct Destroyer {
    template <class T>
    void operator()(T* object) const
    {
        if (object)
            object->destroy();
    }
};
template <class T>
using Ref = std::unique_ptr<T, Destroyer>;

// A "packet" message; version 0 writes none (KRA_PROTOCOL_VERSION is what
// this system writes), an empty id writes none, and
// each name of path becomes a nested child element below the root.
inline KRAMessage* makeMessage(int version, const std::string& id = std::string(),
                               const std::vector<std::string>& path = {})
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0)
        std::abort();
    if (version)
        message->setVersion(version);
    if (!id.empty())
        message->setID(id);
    if (!path.empty()) {
        KRAMessageIteratorPtr cursor(message->newIterator());
        for (const std::string& name : path) {
            if (cursor->newChild(name, "") != 0)
                std::abort();
        }
    }
    return message;
}

inline std::string binaryBytes(KRAMessage* message)
{
    char* bytes = nullptr;
    int length = 0;
    if (message->decode(&bytes, &length, nullptr) != 0)
        std::abort();
    std::string out(bytes, length);
    free(bytes);
    return out;
}

// The text form with its terminating NUL, as it goes on the wire.
inline std::string textBytes(KRAMessage* message)
{
    char* text = message->toText(nullptr, false, std::string());
    if (!text)
        std::abort();
    std::string out(text);
    out.push_back('\0');
    free(text);
    return out;
}

inline std::string messageId(KRAMessage* message)
{
    KRATaskId id;
    id.getFromMessage(message);
    return id.getMessageId();
}

inline bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Polls condition for up to timeout; true once it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts what a pipe tells it and keeps the ids of the messages it gets.
// As a raw reader it takes `take` bytes per call (all when negative) and
// reports completion once it has `want` bytes in total.
class RecordingHandler : public KRATaskHandler {
public:
    int handle(KRAMessage* message) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ids.push_back(messageId(message));
        }
        message->destroy();
        ++handled;
        return 0;
    }
    int abort(int code) override
    {
        lastAbort = code;
        ++aborts;
        return 0;
    }
    void writeFinished() override
    {
        finishedOn = std::this_thread::get_id();
        ++writesFinished;
    }
    bool readFinished(char* data, int len, int* consumed) override
    {
        int count = take < 0 ? len : std::min(take, len);
        raw.append(data, count);
        *consumed = count;
        ++rawCalls;
        return static_cast<int>(raw.size()) >= want;
    }

    std::vector<std::string> idsSeen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ids;
    }

    std::atomic<int> handled{0};
    std::atomic<int> aborts{0};
    std::atomic<int> lastAbort{1};
    std::atomic<int> writesFinished{0};
    std::atomic<int> rawCalls{0};
    std::thread::id finishedOn;
    int take = -1;
    int want = 1 << 30;
    std::string raw;

private:
    std::mutex lock;
    std::vector<std::string> ids;
};

// A descriptor pipe that keeps every message routed to nobody.
class RecordingPipe : public KRAIOPipe {
public:
    ~RecordingPipe() override
    {
        for (KRAMessage* message : received)
            message->destroy();
    }
    void defaultHandler(KRAMessage* message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(message);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
    std::string idAt(size_t index)
    {
        std::lock_guard<std::mutex> guard(lock);
        return messageId(received.at(index));
    }

    std::mutex lock;
    std::vector<KRAMessage*> received;
};

} // namespace pipetest
