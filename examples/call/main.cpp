// kra_call: a client of the example daemon on the client library.
//
//   kra_call [--auth 101,200-210] [--timeout N] [--progress] COMMAND
//   COMMAND: ping | version | config | subscribe NAME
//          | send TARGET COMMAND [name=value ...]   (name may be a path: a/b)
//
// Options may stand anywhere before a "--", which ends them. It talks to
// kracon.sock below KRA_TMPDIR (the daemon's root) and prints every reply in
// text form until the final one. Exit status: 0 for an answer without
// error, 1 for an error answer, 2 for a usage error or no connection, 3
// when the daemon stayed silent for 5 seconds, 4 when no operator is named
// TARGET (the director passed the request to the clients subscribed to
// that name, if any, and answered error 2 either way).
#include "CallNode.h"
#include "CallOptions.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/IDRangeArray.h"
#include "common/ProcessIdentity.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <stdlib.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kracall::CallOptions;

constexpr int kSilenceMilliseconds = 5000;
constexpr int kNoOperator = 4; // the exit status of a send that no operator took

void usage(FILE* to)
{
    fprintf(to,
            "usage: kra_call [--auth 101,200-210] [--timeout N] [--progress] COMMAND\n"
            "  COMMAND: ping | version | config      the director's own answers\n"
            "         | subscribe NAME               what is sent to NAME, until Ctrl-C\n"
            "         | send TARGET COMMAND [name=value ...]\n"
            "           a request to the operator TARGET (\"system\": the director); a name\n"
            "           a/b makes the element a with its child b\n"
            "  Options may stand anywhere before a \"--\", which ends them.\n"
            "  TARGET, COMMAND and the names of name=value are element names of the\n"
            "  protocol dictionary (msg/dictionary/). A subscription NAME may be any\n"
            "  text, but a send to it needs a dictionary name. Two to try:\n"
            "    kra_call send system get_state                    operators, queues\n"
            "    kra_call send ve_cache update_ve ve_list/veid=101 the VE cache, anew\n"
            "  Exit status: 0 answer, 1 error answer, 2 usage or no connection, 3 no\n"
            "  answer for 5 s, 4 no operator is named TARGET (its subscribers, if any,\n"
            "  got the request).\n");
}

// What the command line asks for: a request to send (and its target, ""
// for the director), or a subscription.
struct Plan {
    auto_destroy<KRAMessage> request;
    std::string target;
    std::string subscription;
};

// name=value below the cursor; a name "a/b" makes the element a with
// its child b (update_ve's ve_list/veid=101). The cursor stays.
bool putPair(KRAMessageIterator* cursor, const std::string& name, const std::string& value)
{
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return cursor->putValue(value, name) == 0;
    if (cursor->newChild(name.substr(0, slash), "") != 0)
        return false;
    const bool put = putPair(cursor, name.substr(slash + 1), value);
    cursor->seekUp();
    return put;
}

// A word that cannot be a name=value pair: "" when every one can. A name
// has no empty step ("/a", "a//b", "a/").
std::string badPair(const std::vector<std::string>& pairs)
{
    for (const std::string& pair : pairs) {
        const std::string name = pair.substr(0, pair.find('='));
        if (name.size() == pair.size() || name.empty() || name.front() == '/' ||
            name.back() == '/' || name.find("//") != std::string::npos)
            return pair;
    }
    return "";
}

// data/<area>/<command> with one child per name=value; target "system"
// makes a system command without target. Null with the reason printed.
KRAMessage* buildRequest(const CallOptions& call, const std::string& target,
                         const std::string& command, const std::vector<std::string>& pairs)
{
    const std::string bad = badPair(pairs);
    if (!bad.empty()) {
        fprintf(stderr, "kra_call: can't build the request: '%s' is not name=value\n",
                bad.c_str());
        return nullptr;
    }
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0) {
        fprintf(stderr, "kra_call: can't build the request: no memory\n");
        return message ? (message->destroy(), nullptr) : nullptr;
    }
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setType(KRA_MSG_REQUEST);
    if (target != "system")
        message->setTarget(target);
    if (call.timeout > 0)
        message->setTimeout(call.timeout);
    if (call.progress)
        message->setProgress(1);
    if (!call.rights.empty()) {
        IDRangeArray rights;
        for (const auto& range : call.rights)
            rights.insert(range.first, range.second);
        message->authorization.addVEList(rights);
    }
    // The library names the element its dictionary lacks; the text is the
    // process's last, so no older failure may stand in for it.
    setErrorMessage("%s", "");
    KRAMessageIteratorPtr cursor(message->newIterator());
    bool built = cursor && cursor->newChild("data", "") == 0 &&
                 cursor->newChild(target, "") == 0 && cursor->newChild(command, "") == 0;
    for (size_t i = 0; built && i < pairs.size(); ++i) {
        const size_t equals = pairs[i].find('=');
        built = putPair(cursor.get(), pairs[i].substr(0, equals), pairs[i].substr(equals + 1));
    }
    if (!built) {
        const std::string reason = getErrorMessage();
        fprintf(stderr, "kra_call: can't build the request%s%s\n", reason.empty() ? "" : ": ",
                reason.c_str());
        fprintf(stderr, "kra_call: TARGET, COMMAND and the names of name=value come from the "
                        "protocol dictionary (msg/dictionary/); kra_call --help names two "
                        "to try\n");
        cursor.reset();
        message->destroy();
        return nullptr;
    }
    return message;
}

// What was wrong, then the usage: the one answer to a command line that
// asks for nothing kra_call does.
void refuse(const std::string& why)
{
    fprintf(stderr, "kra_call: %s\n", why.c_str());
    usage(stderr);
}

// The plan of the command words; false (reason and usage printed) when they
// make none.
bool makePlan(const CallOptions& call, Plan* plan)
{
    const std::vector<std::string>& w = call.words;
    const std::string& verb = w[0];
    const char* system = verb == "ping"      ? "ping"
                         : verb == "version" ? "get_version"
                         : verb == "config"  ? "get_configuration"
                                             : nullptr;
    if (system && w.size() == 1) {
        plan->request.reset(buildRequest(call, "system", system, {}));
        return plan->request.get() != nullptr;
    }
    if (verb == "subscribe" && w.size() == 2) {
        plan->subscription = w[1];
        return true;
    }
    if (verb == "send" && w.size() >= 3) {
        plan->target = w[1] == "system" ? "" : w[1];
        plan->request.reset(buildRequest(call, w[1], w[2], {w.begin() + 3, w.end()}));
        return plan->request.get() != nullptr;
    }
    if (system)
        refuse(verb + " takes no words after it: '" + w[1] + "'");
    else if (verb == "subscribe")
        refuse(w.size() < 2 ? "subscribe needs NAME"
                            : "subscribe takes one NAME: '" + w[2] + "' is one too many");
    else if (verb == "send")
        refuse("send needs TARGET and COMMAND");
    else
        refuse("unknown command '" + verb + "'");
    return false;
}

void print(KRAMessage* message)
{
    char* text = message->toText();
    if (text) {
        printf("%s\n", text);
        fflush(stdout);
        free(text);
    }
}

// The exit status of a final answer to a request for target ("" for the
// director), told on standard error where the answer alone misleads.
int statusOf(KRAMessage* answer, const std::string& target)
{
    if (kracall::errorCode(answer) == 0)
        return 0;
    if (target.empty() || !kracall::targetsNotFound(answer))
        return 1;
    // Routing hands a name that no operator holds to the clients subscribed
    // to it, then answers error 2 whether there were any or not.
    fprintf(stderr,
            "kra_call: no operator is named %s (error 2): the director passed the request to "
            "the clients subscribed to %s, if any; its answer does not say whether there "
            "were any\n",
            target.c_str(), target.c_str());
    return kNoOperator;
}

// Prints the answers until the final one; the exit status.
int awaitAnswers(kracall::Inbox* inbox, const std::string& target)
{
    for (;;) {
        auto_destroy<KRAMessage> answer(inbox->next(kSilenceMilliseconds));
        if (!answer.get()) {
            fprintf(stderr, inbox->aborted() ? "kra_call: the link ended\n"
                                             : "kra_call: no answer for 5 s\n");
            return inbox->aborted() ? 2 : 3;
        }
        print(answer.get());
        if (kracall::isFinal(answer.get()))
            return statusOf(answer.get(), target);
    }
}

int sendRequest(kracall::CallPipe* pipe, Plan* plan)
{
    auto* inbox = new kracall::Inbox();
    KRATaskId id;
    int status = 2;
    KRAMessage* request = plan->request.release();
    if (pipe->post(request, inbox, &id) != 0) {
        fprintf(stderr, "kra_call: the request could not be sent\n");
        request->destroy();
    } else {
        status = awaitAnswers(inbox, plan->target);
        pipe->forgetMsg(id, 0);
    }
    inbox->destroy();
    return status;
}

// Events of name until the process is stopped (Ctrl-C).
int subscribe(kracall::CallPipe* pipe, const std::string& name)
{
    auto* inbox = new kracall::Inbox();
    int status = 2;
    if (pipe->subscribe(name, inbox) == 0) {
        for (;;) {
            auto_destroy<KRAMessage> event(inbox->next(1000));
            if (event.get())
                print(event.get());
            else if (inbox->aborted())
                break;
        }
    }
    fprintf(stderr, "kra_call: the subscription ended\n");
    inbox->destroy();
    return status;
}

// Why the socket took no connection, and where to look: the socket lies
// below the daemon's root, which KRA_TMPDIR names (unset or empty: /). A
// refused permission is no sign of a missing daemon: its variable directory
// (0700 in the example) and its sockets shut out other users, as may a
// folder on the way to them.
void tellNoConnection(const std::string& socket, int error)
{
    const std::string reason = error != 0 ? strerror(error)
                               : socket.size() >= sizeof(sockaddr_un{}.sun_path)
                                   ? "the path is longer than a socket address holds"
                                   : "no reason given";
    fprintf(stderr, "kra_call: can't connect to %s: %s\n",
            std::filesystem::path(socket).lexically_normal().c_str(), reason.c_str());
    if (error == EACCES)
        fprintf(stderr, "kra_call: the socket admits only root and the daemon's user (the "
                        "daemon makes var/kragent 0700; a folder on the way to it may refuse "
                        "you too)\n");
    else
        fprintf(stderr,
                "kra_call: is a daemon running on the root %s? KRA_TMPDIR names the root "
                "(scripts/run prints it); unset or empty, it is /\n",
                ConfigChangedRoot.empty() ? "/" : ConfigChangedRoot.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    CallOptions call;
    std::string why;
    if (!kracall::parseCallOptions({argv + 1, argv + argc}, &call, &why)) {
        refuse(why);
        return 2;
    }
    if (call.help) {
        usage(stdout);
        return 0;
    }
    // The request is built before any connection: a name the dictionary
    // lacks is told without a daemon.
    Plan plan;
    if (!makePlan(call, &plan))
        return 2;
    // The daemon's root comes from KRA_TMPDIR, taken when the name is set.
    set_original_argv0(argv[0]);
    const char* socket = getAgentVarPath("kracon.sock");
    auto* node = new kracall::CallNode(socket);
    kracall::CallPipe* pipe = node->callPipe();
    int status = 2;
    if (!pipe)
        tellNoConnection(socket, node->connectError());
    else
        status = plan.request.get() ? sendRequest(pipe, &plan) : subscribe(pipe, plan.subscription);
    node->destroy();
    return status;
}
