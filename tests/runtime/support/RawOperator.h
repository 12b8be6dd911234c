// rawop: the operator the runtime tests run in real processes. Its factory is
// a static object of the test program, registered under "rawop" with a
// single accesser. Each request carries one command in data/value; the
// answer goes back to the request's origin with the request's identifier:
//   echo TEXT        answers TEXT
//   progress N       N progress reports (type 1) first, then "done"
//   sleep MS         answers "slept" after MS milliseconds
//   usleep US        answers "slept" after US microseconds
//   exit STATUS      ends the process with STATUS, unanswered
//   kill             SIGKILL to itself, unanswered
//   ignoreterm       ignores SIGTERM from now on, answers "ignoring"
//   grandchild       starts a child in its group, answers its pid
//   report           answers "pid group" with data/name the process title
//                    and data/list the open descriptors, space-separated
//   header           answers "type priority" of the request itself
//   configs          answers how many messages without a command (the
//                    owner's configuration) arrived
// Anything else is answered "unknown".
#pragma once

#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAOperator.h"

#include <string>

namespace kratest {

class RawOperator : public KRAOperator {
public:
    // Takes the real clock back: a test's fake clock is no operator's.
    RawOperator();

    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;

private:
    void answer(KRAMessage* request, const std::string& value, int type);
    void report(KRAMessage* request);
    int m_configurations = 0;
};

class RawOpFactory : public KRAOpFactory {
public:
    // Registered: only for objects that live until exit.
    RawOpFactory(const std::string& name, int queueLimit) : KRAOpFactory(name, queueLimit) {}
    // Not registered, for a test's own accesser.
    explicit RawOpFactory(const std::string& name) : KRAOpFactory(name) {}
    KRAOperator* newOperator() override { return new RawOperator(); }
    KRAAccesser* newAccesser(KRAOperator* owner) override;
};

// The registered rawop factory of the test program.
RawOpFactory& rawFactory();

} // namespace kratest
