// A real director of the tests: built in the test's process (run it under
// runInSocketRoot), its loop on a thread of its own, clients and the optional
// uplink on socket pairs whose test ends are Peers writing and reading the
// binary form. Requests go out root (no auth) or with the rights a test
// names; replies are read back with TreeBuilder's notation. The loop's
// thread forks operator processes only while the test's thread is parked in
// one of the fixtures' waits (reading a Peer, runOnLoop): support/ForkGate.h.
#pragma once

#include "common/internal/UniqueHandle.h"
#include "lib/TmpRoot.h"
#include "runtime/director/KRADirector.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KRAOpFactory;

namespace kratest {

class TestDirector {
public:
    // configuration in TreeBuilder's notation below the root, "" for none
    // (the director reads the agent configuration file then). logLevel >= 0
    // keeps the log up to that level (see log()).
    explicit TestDirector(const std::string& configuration, bool uplink = false,
                          const std::string& id = "director", int logLevel = -1);
    // The same with the director make builds (a test subclass) on loop with
    // the configuration given (null for none).
    using Maker = std::function<KRADirector*(KRAEventLoop* loop, KRAMessage* configuration)>;
    TestDirector(const Maker& make, const std::string& configuration, bool uplink = false,
                 int logLevel = -1);
    ~TestDirector();

    KRADirector& director() { return *m_director; }
    // Runs fn on the loop thread and waits for it; false when the loop did
    // not run it within milliseconds (it stopped).
    bool runOnLoop(const std::function<void()>& fn, int milliseconds = 10000);
    // A client accesser under name, its test end returned (owned here).
    Peer& client(const std::string& name);
    // The test end of the uplink; null without one.
    Peer* uplink() { return m_uplink.get(); }
    // Closes the test end of client name: the director loses it.
    void dropClient(const std::string& name);
    // Hands message (taken) to the director as accesser name delivered it
    // ("" for none, "uplink" for the uplink), on the loop thread.
    void deliver(KRAMessage* message, const std::string& name);
    // ---- the director's log kept
    // What the process logged so far, its operator processes too, when made
    // with a logLevel: at level -1 a failed case tells nothing of where a
    // message went, so a case shows this in its assertions' messages. The
    // lines go to a file of the agent root instead of standard error while
    // the director lives, so that passing runs stay quiet. "" without a
    // logLevel, or outside an agent root.
    std::string log() const;
    // ---- end of the director's log kept

private:
    void keepLog(int level);
    void endLog();

    std::unique_ptr<KRADirector> m_director;
    std::map<std::string, std::unique_ptr<Peer>> m_clients;
    std::unique_ptr<Peer> m_uplink;
    bool m_running = false;
    std::string m_logPath; // "" while no log is kept
    kracommon_files::UniqueFile m_log;
    FILE* m_standardError = nullptr;
    int m_levelBefore = -1;
};

// Leaves in this process's operator vocabulary only funcop and rawop, so
// that a director makes their accessers alone: a whole-program run keeps
// entries of factories that lived on a test's stack. Run it in a child.
void testVocabulary();
// ---- haul operators in the vocabulary
// Factories a test program adds to testVocabulary() after funcop and rawop
// (none unless it fills the list before making its nodes); not owned.
std::vector<KRAOpFactory*>& extraTestFactories();
// ---- end of haul operators in the vocabulary

// Makes the agent's configuration directory, which an installed agent
// has: whether it is there.
bool makeAgentEtc();

// A request of the tests: id, the target ("" for none), data written in
// TreeBuilder's notation; rights "" keep it without auth (root), else the
// VE ids (one) it holds.
KRAMessage* directorRequest(const std::string& id, const std::string& target,
                            const std::string& data, int rights = -1, int type = KRA_MSG_REQUEST);
// message's data rendered in TreeBuilder's notation, "" without data; the
// message is released.
std::string dataOf(KRAMessage* message);
// ---- answers read back
// What peer got next: "error N" for an error reply, else its data in
// notation (dataOf); "none" when nothing came within milliseconds.
std::string outcome(Peer& peer, int milliseconds = 5000);
// ---- end of answers read back
// ---- operation, service and generic directors
// A configuration command (a request of the given rights to target, "" for
// none) whose data holds sections beside the command, with src and dst as
// a routed request has.
KRAMessage* configurationCommand(const std::string& sections, int rights = -1,
                                 const std::string& target = "");
// A client socket connected to the agent socket name (or the socket at an
// absolute path); -1 when it failed.
int connectTo(const char* name);
// ---- end of operation, service and generic directors

} // namespace kratest

// ---- director clients and remote nodes
// The braced body runs in a child whose agent paths lie in a fresh
// directory, with the tests' operator vocabulary.
#define IN_TMP_ROOT(...)                                                \
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string&) {      \
                  kratest::testVocabulary();                              \
                  [&] __VA_ARGS__();                                      \
              }))
// ---- end of director clients and remote nodes
