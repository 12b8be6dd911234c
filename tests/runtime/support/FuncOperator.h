// funcop: the functional operator the runtime tests, the benchmark and the
// fuzz target run, in process on a recording accesser or in real processes
// under the test router. Its factory is a static object of the program,
// registered with a single accesser.
//
// The binary form carries only dictionary names, so the operator and its
// commands are named with dictionary elements:
//   operator  "operator_functional"
//   ping          echo: copies its value to value, then ok; allowed without root
//   permit_root   root only: ok
//   dummy         a row without a method (424)
//   respond       state 1; the reply (ok) is posted by a timer of the loop
//   stop          state 2 after ok: the commands after it do not run
//   exec          printf writes three lines (no shell); each becomes a report;
//                 a value keeps it running that many seconds more (sleep)
//   timeout       reportTimeout with its value, without one reportTimeoutS;
//                 ok unless handed back
//   determine_ve  checkVE with the request's flags on veid; the VE's id as veid
//   get_vocabulary  getVOC with the vocabulary set by the test (or the node's)
#pragma once

#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <string>
#include <utility>
#include <vector>

class KRAVOC;

namespace kratest {

constexpr const char* kFuncOp = "operator_functional";

class FuncOperator : public KRAOperatorFunctional {
public:
    FuncOperator();
    ~FuncOperator() override;

    void disconnectClient(const std::string& origin, const std::string& index) override;
    // The base's reading, but a section holding "disabled" is refused.
    int reconfigure() override;

    // Test hooks into the state a running command keeps.
    void withoutCommands() { setCommands(nullptr); }
    void markStarted(bool started) { m_started = started; }
    void prepare(const std::string& command, const IDRangeArray& ves, const std::string& errors)
    {
        m_command = command;
        m_veList = ves;
        m_errorText = errors;
    }

    // The vocabulary get_vocabulary answers from; null: the node's. Not owned.
    static void setVocabulary(KRAVOC* vocabulary);
    // What the last disconnect notice named; empty before one.
    const std::pair<std::string, std::string>& lastDisconnect() const { return m_disconnected; }
    // Lines exec's program wrote that reached callback while it ran.
    int linesSeen() const { return m_linesSeen; }
    int callback(const char* line) override;

    int echo(KRAMessageIterator* request, KRAMessageIterator* reply);
    int rootOnly(KRAMessageIterator* request, KRAMessageIterator* reply);
    int later(KRAMessageIterator* request, KRAMessageIterator* reply);
    int stop(KRAMessageIterator* request, KRAMessageIterator* reply);
    int lines(KRAMessageIterator* request, KRAMessageIterator* reply);
    int more(KRAMessageIterator* request, KRAMessageIterator* reply);
    int checkVe(KRAMessageIterator* request, KRAMessageIterator* reply);
    int voc(KRAMessageIterator* request, KRAMessageIterator* reply);

private:
    class LaterReply;
    LaterReply* m_later = nullptr;
    std::pair<std::string, std::string> m_disconnected;
    int m_linesSeen = 0;
};

class FuncOpFactory : public KRAOpFactory {
public:
    // Registered: only for objects that live until exit.
    FuncOpFactory(const std::string& name, int queueLimit) : KRAOpFactory(name, queueLimit) {}
    KRAOperator* newOperator() override { return new FuncOperator(); }
    KRAAccesser* newAccesser(KRAOperator* owner) override;
};

// The registered funcop factory of the program.
FuncOpFactory& funcFactory();

// An operator's own accesser that keeps what the operator posts instead of
// writing it anywhere (or only counts it, destroying each at once).
class RecordingAccesser : public KRAAccesser {
public:
    explicit RecordingAccesser(KRAOperator* owner, bool keep = true)
        : KRAAccesser(owner), m_keep(keep)
    {}
    ~RecordingAccesser() override { clear(); }

    bool send(KRAMessage* message) override;
    int init() override { return 1; }
    void disconnect(KRATransport*) override {}
    int reconfigure() override { return 0; }
    KRATransport* getFreeTransport() override { return nullptr; }

    const std::vector<KRAMessage*>& sent() const { return m_sent; }
    size_t count() const { return m_count; }
    // Destroys what was kept.
    void clear();

private:
    bool m_keep;
    size_t m_count = 0;
    std::vector<KRAMessage*> m_sent;
};

} // namespace kratest
