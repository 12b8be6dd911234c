// An asynchronous operator for the tests of operators that call out:
// "relay" (a dictionary name, as its element must be). On a scripted link,
// in process, its "forward" command keeps the request unanswered and the
// link keeps what it posts and hands its blocking reads what the test (or a
// responder) queued. As a process under a director (asyncVocabulary()):
//   forward=V   asks funcop's ping=V through a KRAAgentHWNode and answers
//               later, through a KRAAgentRequestHandler: value=V, ok
//   ping=V      asks the same through a KRASyncNode and answers at once
#pragma once

#include "connection/KRATaskHandler.h"
#include "msg/KRAMessage.h"
#include "runtime/agent/KRAOperatorAsync.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/FuncOperator.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kratest {

constexpr const char* kRelayOp = "relay";

// The operator's link: send() keeps the message (RecordingAccesser) after
// the responder, if any, looked at it; receive() takes the next queued
// message, null when none is left (a lost link).
class ScriptedLink : public RecordingAccesser {
public:
    explicit ScriptedLink(KRAOperator* owner) : RecordingAccesser(owner) {}
    ~ScriptedLink() override;

    bool send(KRAMessage* message) override;
    KRAMessage* receive() override;

    void queue(KRAMessage* message) { m_incoming.push_back(message); }
    size_t queued() const { return m_incoming.size(); }
    std::function<void(KRAMessage* sent)> responder;

private:
    std::deque<KRAMessage*> m_incoming;
};

// forward: asyncCommand, the request kept for the test to answer through
// a KRAAgentRequestHandler; everything reaching process() is counted.
class RelayOperator : public KRAOperatorAsync {
public:
    // scripted: on a ScriptedLink, initialised; otherwise for a process.
    explicit RelayOperator(bool scripted = true);
    ~RelayOperator() override;

    void process(KRAMessage* request) override;
    int forward(KRAMessageIterator* request, KRAMessageIterator* reply);
    int ask(KRAMessageIterator* request, KRAMessageIterator* reply);

    // The link, made and initialised with the agent pipe.
    ScriptedLink& link() { return *m_link; }
    // The request the last forward kept (owned here), or null.
    KRAMessage* kept() const { return m_kept; }
    int processed = 0;

private:
    ScriptedLink* m_link = nullptr;
    KRAMessage* m_kept = nullptr;
    class Node;
    Node* m_node = nullptr;
};

// The tests' operator vocabulary (testVocabulary()) and relay, with a
// single accesser or a pool of two processes. Run it in a child, as
// testVocabulary.
void asyncVocabulary(bool pooled = false);
// relay's process factory, not registered.
KRAOpFactory& relayFactory(bool pooled = false);
// funcop's ping=value as relay sends it; owned by the caller.
KRAMessage* funcPing(KRAOperator* op, const std::string& value);

// Keeps what a pipe hands it (root targets and all) and counts the rest.
class KeepingHandler : public KRATaskHandler {
public:
    ~KeepingHandler() override;
    int handle(KRAMessage* message) override;
    int abort(int code) override;
    void writeFinished() override { ++writesFinished; }

    std::vector<KRAMessage*> got;
    int aborts = 0;
    int lastAbort = 1;
    int writesFinished = 0;
};

// A packet: notation below the root (TreeBuilder), then the header fields
// given ("" leaves one out; type -1 too).
KRAMessage* packetOf(const std::string& notation, const std::string& id = "",
                     const std::string& origin = "", const std::string& target = "",
                     int type = -1);
// The root's target values in order.
std::vector<std::string> rootTargets(KRAMessage* message);
// TreeBuilder's rendering of path, "" when absent.
std::string at(KRAMessage* message, const std::string& path);
int typeOf(KRAMessage* message);
// The accessers the "close" commands link posted name, in order.
std::vector<std::string> closesSent(ScriptedLink& link);
std::string idOf(KRAMessage* message);

} // namespace kratest
