// A hardware node for tests: every pipe it creates is one end of a socket
// pair bound to its own event loop (run on a thread), with a FakeDirector
// serving the other end. Its loop reaps every child of the process: a test
// that forks while a node lives waits with ChildProcess::waitFor, never
// with waitpid.
#pragma once

#include "lib/FakeDirector.h"

#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "lib/request/KRAHWNodeGeneric.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kralibtest {

class TestHWNode : public KRAHWNodeGeneric {
public:
    using LoopPipe = KRAEventLoopPipe<KRAIOPipe>;

    // Every director greets the client with version.
    explicit TestHWNode(const char* id = nullptr, int version = FakeDirector::kBinaryVersion)
        : KRAHWNodeGeneric(id), m_version(version), m_script(std::make_shared<DirectorScript>()),
          m_loop(new KRAEventLoop("test node"))
    {
        m_loop->startLoopThread();
    }

    // A new socket pair: one end to a new director, the other bound to the
    // loop. Null while refusePipes(true) is in force or when that fails.
    KRAPipe* createPipe() override
    {
        if (m_refuse)
            return nullptr;
        int local = -1;
        int remote = -1;
        if (KRAIOPipe::createPipes(local, remote, false) != 0)
            return nullptr;
        std::unique_ptr<FakeDirector> director(new FakeDirector(m_script, m_version));
        LoopPipe* pipe = new LoopPipe;
        if (pipe->attach(local, local) != 0 || !director->start(remote) ||
            pipe->initialize(m_loop) != 0) {
            pipe->destroy();
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_pipes.push_back(static_cast<LoopPipe*>(pipe->copy()));
        m_directors.push_back(std::move(director));
        return pipe;
    }

    int addTimeoutHandler(KRATimeoutHandler* handler) override
    {
        return m_loop->addHandler(handler);
    }
    int delTimeoutHandler(KRATimeoutHandler* handler) override
    {
        return m_loop->delHandler(handler);
    }
    std::string getAgentAddress() override { return "localhost"; }

    // Runs when the last reference went, after the node closed its pipes
    // and before the fixture's loop and directors stop.
    std::function<void(TestHWNode&)> onTeardown;

    void refusePipes(bool refuse) { m_refuse = refuse; }
    DirectorScript& script() { return *m_script; }
    KRAEventLoop* loop() { return m_loop; }

    // Pipes made so far, in order, and the director serving each.
    size_t pipeCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pipes.size();
    }
    KRAPipe* pipeAt(size_t index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pipes.at(index);
    }
    FakeDirector& directorAt(size_t index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return *m_directors.at(index);
    }
    // The index of pipe among those made; -1 for a pipe not made here.
    int indexOf(KRAPipe* pipe)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < m_pipes.size(); ++i) {
            if (static_cast<KRAPipe*>(m_pipes[i]) == pipe)
                return static_cast<int>(i);
        }
        return -1;
    }

protected:
    // The node's own teardown first (its pipes are force-closed), then the
    // loop stops and every pipe is unregistered, so none outlives the test.
    ~TestHWNode() override
    {
        if (onTeardown)
            onTeardown(*this);
        m_loop->stopLoopThread();
        for (LoopPipe* pipe : m_pipes) {
            pipe->close(0);
            pipe->destroy();
        }
        m_directors.clear();
        m_loop->destroy();
    }

private:
    int m_version;
    std::atomic<bool> m_refuse{false};
    std::shared_ptr<DirectorScript> m_script;
    KRAEventLoop* m_loop;
    std::mutex m_lock;
    std::vector<LoopPipe*> m_pipes;
    std::vector<std::unique_ptr<FakeDirector>> m_directors;
};

} // namespace kralibtest
