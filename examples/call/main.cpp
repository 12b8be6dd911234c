// kra_call: a client of the example daemon on the client library.
//
//   kra_call [--auth 101,200-210] [--timeout N] [--progress] COMMAND
//   COMMAND: ping | version | config | subscribe NAME
//          | send TARGET COMMAND [name=value ...]   (name may be a path: a/b)
//
// It talks to kracon.sock below KRA_TMPDIR (the daemon's root) and prints
// every reply in text form until the final one. Exit status: 0 for an
// answer without error, 1 for an error answer, 2 for a usage error or no
// connection, 3 when the daemon stayed silent for 5 seconds.
#include "examples/call/CallNode.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ProcessIdentity.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "connection/KRATaskId.h"
#include "runtime/KRAAccesser.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSilenceMilliseconds = 5000;
constexpr int kProtocolVersion = 30003;

struct Call {
    std::vector<std::pair<unsigned, unsigned>> rights; // empty: root's
    int timeout = -1;
    bool progress = false;
    std::vector<std::string> words; // the command and its arguments
};

void usage()
{
    fprintf(stderr, "usage: kra_call [--auth 101,200-210] [--timeout N] [--progress] COMMAND\n"
                    "  ping | version | config | subscribe NAME\n"
                    "  send TARGET COMMAND [name=value ...]\n");
}

// "101,200-210": the VEs, or false.
bool parseRights(const char* text, Call* call)
{
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string item = list.substr(start, end == std::string::npos ? end : end - start);
        unsigned first = 0;
        unsigned last = 0;
        char extra = 0;
        int got = sscanf(item.c_str(), "%u-%u%c", &first, &last, &extra);
        if (got == 1)
            last = first;
        else if (got != 2 || last < first)
            return false;
        call->rights.emplace_back(first, last);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return !call->rights.empty();
}

bool parseCall(int argc, char** argv, Call* call)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string name = argv[i];
        if (name == "--progress") {
            call->progress = true;
        } else if (i + 1 >= argc) {
            return false;
        } else if (name == "--auth") {
            if (!parseRights(argv[++i], call))
                return false;
        } else if (name == "--timeout") {
            call->timeout = atoi(argv[++i]);
            if (call->timeout <= 0)
                return false;
        } else {
            return false;
        }
    }
    for (; i < argc; ++i)
        call->words.push_back(argv[i]);
    return !call->words.empty();
}

// name=value below the cursor; a name "a/b" makes the element a with
// its child b (update_ve's ve_list/veid=101). The cursor stays.
bool putPair(KRAMessageIterator* cursor, const std::string& name, const std::string& value)
{
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return cursor->putValue(value, name) == 0;
    if (slash == 0 || cursor->newChild(name.substr(0, slash), "") != 0)
        return false;
    const bool put = putPair(cursor, name.substr(slash + 1), value);
    cursor->seekUp();
    return put;
}

// data/<area>/<command> with one child per name=value; target "system"
// makes a system command without target.
KRAMessage* buildRequest(const Call& call, const std::string& target, const std::string& command,
                         const std::vector<std::string>& pairs)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0)
        return message ? (message->destroy(), nullptr) : nullptr;
    message->setVersion(kProtocolVersion);
    message->setType(KRA_MSG_REQUEST);
    if (target != "system")
        message->setTarget(target);
    if (call.timeout > 0)
        message->setTimeout(call.timeout);
    if (call.progress)
        message->setProgress(1);
    for (const auto& range : call.rights)
        for (unsigned ve = range.first; ve <= range.second; ++ve)
            message->authorization.addVE(static_cast<int>(ve));
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
    bool built = cursor && cursor->newChild("data", "") == 0 &&
                 cursor->newChild(target, "") == 0 && cursor->newChild(command, "") == 0;
    for (const std::string& pair : pairs) {
        size_t equals = pair.find('=');
        if (!built || equals == std::string::npos || equals == 0) {
            built = false;
            break;
        }
        built = putPair(cursor.get(), pair.substr(0, equals), pair.substr(equals + 1));
    }
    if (!built) {
        fprintf(stderr, "kra_call: can't build the request\n");
        message->destroy();
        return nullptr;
    }
    return message;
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

// Prints the answers until the final one; the exit status.
int awaitAnswers(kracall::Inbox* inbox)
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
            return kracall::errorCode(answer.get()) == 0 ? 0 : 1;
    }
}

int sendRequest(kracall::CallPipe* pipe, KRAMessage* request)
{
    if (!request)
        return 2;
    auto* inbox = new kracall::Inbox();
    KRATaskId id;
    int status = 2;
    if (pipe->post(request, inbox, &id) != 0) {
        fprintf(stderr, "kra_call: the request could not be sent\n");
        request->destroy();
    } else {
        status = awaitAnswers(inbox);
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

int run(const Call& call, kracall::CallPipe* pipe)
{
    const std::vector<std::string>& w = call.words;
    const std::string& verb = w[0];
    const char* system = verb == "ping"      ? "ping"
                         : verb == "version" ? "get_version"
                         : verb == "config"  ? "get_configuration"
                                             : nullptr;
    if (system && w.size() == 1)
        return sendRequest(pipe, buildRequest(call, "system", system, {}));
    if (verb == "subscribe" && w.size() == 2)
        return subscribe(pipe, w[1]);
    if (verb == "send" && w.size() >= 3)
        return sendRequest(pipe, buildRequest(call, w[1], w[2], {w.begin() + 3, w.end()}));
    usage();
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Call call;
    if (!parseCall(argc, argv, &call)) {
        usage();
        return 2;
    }
    // The daemon's root comes from KRA_TMPDIR, taken when the name is set.
    set_original_argv0(argv[0]);
    auto* node = new kracall::CallNode(getAgentVarPath("kracon.sock"));
    kracall::CallPipe* pipe = node->callPipe();
    int status = 2;
    if (!pipe)
        fprintf(stderr, "kra_call: can't connect to %s\n", getAgentVarPath("kracon.sock"));
    else
        status = run(call, pipe);
    node->destroy();
    return status;
}
