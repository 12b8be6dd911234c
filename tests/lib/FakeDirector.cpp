/*
 * Plays the director's end of one client link in library tests. A thread reads each request off a
 * KRAIOPipe and records a Packet describing it. It answers from a shared DirectorScript keyed by
 * target and command, or with built-in answers for subscriptions, node commands, cancel,
 * file_transfer and filem streams. Tests script answers with the DirectorAnswer builders, then
 * inspect packets(), wait with waitForPackets or waitForClose, and push publications or extra
 * replies from their own thread. start or listen begins serving and stop ends it; every write to
 * the link is made under m_writeLock, so sends from the test thread never interleave with the
 * serving thread's raw or split writes.
 */
#include "lib/FakeDirector.h"

#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace kralibtest {

// A plain reply: handle sends tree under the request's id, after any earlier replies and progress
// trees.
DirectorAnswer DirectorAnswer::reply(const std::string& tree)
{
    DirectorAnswer answer;
    answer.kind = Reply;
    answer.tree = tree;
    return answer;
}

// The message goes into the tree as written, so error(421, "k") gives
// "data{error{code=421,message=k}}".
DirectorAnswer DirectorAnswer::error(int code, const std::string& message)
{
    return reply("data{error{code=" + std::to_string(code) + ",message=" + message + "}}");
}

// The default-constructed answer, which find also returns for any pair never set; handle sends
// nothing for it and keeps the request's id so a later cancel can answer it with 311.
DirectorAnswer DirectorAnswer::silence()
{
    return DirectorAnswer();
}

// handle force-closes the link instead of replying, so the next readMessage fails and serve ends.
DirectorAnswer DirectorAnswer::close()
{
    DirectorAnswer answer;
    answer.kind = Close;
    return answer;
}

// Each call adds one more progress tree; they go out under the request's id, in the order added,
// before the final reply.
DirectorAnswer& DirectorAnswer::withProgress(const std::string& progressTree)
{
    progress.push_back(progressTree);
    return *this;
}

// The pause comes before anything is sent for the request, earlier replies and progress included,
// and it blocks the serving thread, so later requests wait too.
DirectorAnswer& DirectorAnswer::after(int milliseconds)
{
    delayMs = milliseconds;
    return *this;
}

// 0 leaves the built packet's own type, because sendTree only sets a non-zero type.
DirectorAnswer& DirectorAnswer::withType(int replyType)
{
    type = replyType;
    return *this;
}

// Each extra subtree is added at the reply's root after any edit has run; if one cannot be added,
// the whole reply is dropped.
DirectorAnswer& DirectorAnswer::beside(const std::string& extra)
{
    besides.push_back(extra);
    return *this;
}

// The edit receives the request and an iterator on the built reply, so a test can copy values from
// one to the other.
DirectorAnswer& DirectorAnswer::editedBy(const Edit& change)
{
    edit = change;
    return *this;
}

// A later set for the same target and command replaces the earlier answer; the lock lets tests
// script while the serving thread reads.
void DirectorScript::set(const std::string& target, const std::string& command,
                         const DirectorAnswer& answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers[{target, command}] = answer;
}

// A copy is returned, so the caller may use it after the lock is released.
DirectorAnswer DirectorScript::find(const std::string& target, const std::string& command) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_answers.find({target, command});
    return it == m_answers.end() ? DirectorAnswer::silence() : it->second;
}

// Without a script an empty one is made, so every request outside the built-in ones is left
// silent.
FakeDirector::FakeDirector(std::shared_ptr<DirectorScript> script, int version,
                           const std::string& clientName)
    : m_script(script ? script : std::make_shared<DirectorScript>()), m_version(version),
      m_clientName(clientName), m_pipe(new KRAIOPipe)
{
    // Versions of 30000 and above turn the pipe's message-type flag on; send stamps m_version on
    // every outgoing message.
    m_pipe->setMessageType(version >= 30000);
}

// stop must run first: it joins the thread that still uses m_pipe.
FakeDirector::~FakeDirector()
{
    stop();
    m_pipe->destroy();
}

// One descriptor serves both directions. Nothing is started and false is returned when it cannot
// be made blocking or attached.
bool FakeDirector::start(int fd)
{
    if (KRAIOPipe::setBlocking(fd) != 0 || m_pipe->attach(fd, fd) != 0)
        return false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Accepts exactly one connection, on the serving thread, so listen returns before any client
// connects.
bool FakeDirector::listen(const std::string& path)
{
    sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of exactly its size is refused as
    // well.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    strcpy(address.sun_path, path.c_str());
    // Backlog 1: only one client is expected.
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 ||
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 1) != 0)
        return false;
    m_thread = std::thread([this] {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, which stop's shutdown also causes, or a failed attach marks the link
        // closed, so waitForClose still returns.
        if (fd < 0 || m_pipe->attach(fd, fd) != 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            m_changed.notify_all();
            return;
        }
        serve();
    });
    return true;
}

// The order matters: the flag frees a raw echo waiting for switchToRaw, shutdown wakes a pending
// accept, and forceClose ends a blocked readMessage. Only then can the join finish.
void FakeDirector::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true; // ends a raw echo's wait for its switch
        m_changed.notify_all();
    }
    if (m_listenFd >= 0)
        shutdown(m_listenFd, SHUT_RDWR); // wakes a pending accept
    m_pipe->forceClose();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

// The write lock keeps whole messages apart when the test thread publishes or replies while the
// serving thread answers.
bool FakeDirector::send(KRAMessage* message)
{
    message->setVersion(m_version);
    std::lock_guard<std::mutex> guard(m_writeLock);
    return m_pipe->writeMessage(message) == 0;
}

// Builds the packet from tree and sends it. The edit runs before the extra subtrees are added;
// empty id and target and a zero type leave the built packet's own values.
bool FakeDirector::sendTree(const std::string& tree, const std::string& id,
                            const std::string& target, int type,
                            const std::vector<std::string>& besides,
                            const std::function<void(KRAMessageIterator*)>& edit)
{
    KRAMessage* message = TreeBuilder::packet(tree);
    if (!message)
        return false;
    // Without an iterator the edit is skipped and the message still goes out.
    if (edit) {
        KRAMessageIteratorPtr root(message->newIterator());
        if (root)
            edit(root.get());
    }
    // On any failure the message is destroyed here and nothing is sent.
    if (!besides.empty()) {
        KRAMessageIteratorPtr root(message->newIterator());
        for (const std::string& extra : besides) {
            if (!root || !TreeBuilder::add(root.get(), extra)) {
                message->destroy();
                return false;
            }
        }
    }
    if (type != 0)
        message->setType(type);
    if (!id.empty())
        message->setID(id);
    if (!target.empty())
        message->setTarget(target);
    return send(message);
}

void FakeDirector::serve()
{
    // sendfile() has no MSG_NOSIGNAL: a client gone during a served read
    // must end that write with EPIPE, not the test process.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    // The first packet on every link has an empty tree and is sent to m_clientName as its target,
    // before any request is read.
    sendTree(std::string(), std::string(), m_clientName);
    // Requests are served one at a time on this thread, so a slow or blocking answer holds back
    // every later request.
    for (;;) {
        KRAMessage* request = nullptr;
        if (m_pipe->readMessage(request) != 0)
            break;
        handle(request);
        request->destroy();
    }
    // A read failure, from the peer or from forceClose, ends serving and wakes waitForClose.
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

namespace {

// Leaves the cursor where it was; an element without children gives "".
std::string firstChildName(KRAMessageIterator* cursor)
{
    if (cursor->firstChild() != 0)
        return std::string();
    std::string name = cursor->curName();
    cursor->seekUp();
    return name;
}

// Copies the header fields and renders dst, auth and data; a request without data keeps an empty
// data and command.
FakeDirector::Packet describe(KRAMessage* request)
{
    FakeDirector::Packet packet;
    packet.target = request->getTarget();
    request->getID(&packet.id);
    request->getType(&packet.type);
    request->getPriority(&packet.priority);
    request->getProgress(&packet.progress);
    request->getLog(&packet.log);
    packet.dst = TreeBuilder::renderAt(request, "dst");
    packet.auth = TreeBuilder::renderAt(request, "auth");
    KRAMessageIteratorPtr cursor(request->newIterator());
    if (cursor->seek("data") != 0)
        return packet;
    packet.data = TreeBuilder::render(cursor.get());
    // Name of data's first child, used below to pick the command.
    std::string first = firstChildName(cursor.get());
    // ---- Relayed packets: the target is a connection key and dst/target
    // names the operator whose element holds the command.
    std::string relayedTo;
    // A value of dst/target that cannot be read counts as absent.
    KRAMessageIteratorPtr dst(request->newIterator());
    if (dst->seek("dst/target") == 0 && dst->getValue(&relayedTo, std::string()) != 0)
        relayedTo.clear();
    // When the first child of data is the target itself, "system", or the relayed operator, the
    // command is that child's first child: target "" with data{system{ping}} gives "ping", and
    // target "filem" with data{filem{upload{...}}} gives "upload". Otherwise the first child
    // itself is the command, as get_size for file_transfer.
    bool relayed = !relayedTo.empty() && first == relayedTo;
    // ---- end of relayed packets
    if ((first == packet.target || first == "system" || relayed) && cursor->seek(first) == 0)
        packet.command = firstChildName(cursor.get());
    else
        packet.command = first;
    return packet;
}

} // namespace

// Every request is recorded before any answer goes out, so a test woken by waitForPackets sees it
// even if no answer follows.
void FakeDirector::handle(KRAMessage* request)
{
    Packet packet = describe(request);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_packets.push_back(packet);
        m_changed.notify_all();
    }
    // subscribe and unsubscribe without a target are always built in; no script entry can replace
    // them.
    if (packet.target.empty() &&
        (packet.command == "subscribe" || packet.command == "unsubscribe")) {
        answerSystem(packet, request);
        return;
    }
    // Each built-in handler returns false for what it does not serve, so the request falls through
    // to the next one and finally to the script. The node commands and cancel give way to a
    // scripted answer for the same pair.
    if (answerNodeCommand(packet, request))
        return;
    if (answerCancel(packet, request))
        return;
    if (answerFileTransfer(packet, request))
        return;
    if (answerFileStream(packet, request))
        return;
    DirectorAnswer answer = m_script->find(packet.target, packet.command);
    // A silent id stays pending until answerCancel erases it.
    if (answer.kind == DirectorAnswer::Silence) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_unanswered.insert(packet.id);
    }
    if (answer.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    // Replies to other ids, in the order afterRepliesTo added them.
    for (const auto& reply : answer.earlier)
        sendTree(reply.second, reply.first, std::string());
    for (const std::string& progress : answer.progress)
        sendTree(progress, packet.id, std::string());
    if (answer.kind == DirectorAnswer::Reply) {
        std::function<void(KRAMessageIterator*)> edit;
        // The lambda captures answer and request by reference; this is sound because sendTree
        // calls it before returning.
        if (answer.edit)
            edit = [&](KRAMessageIterator* reply) { answer.edit(request, reply); };
        sendTree(answer.tree, packet.id, std::string(), answer.type, answer.besides, edit);
    } else if (answer.kind == DirectorAnswer::Close)
        m_pipe->forceClose();
    // The echo follows the reply and takes over the serving thread until the link ends.
    if (answer.kind == DirectorAnswer::Reply && answer.echoRaw)
        echoRaw();
    // The close comes after the reply, so the client gets its answer first.
    if (answer.closeAfter) // log and operations clients
        m_pipe->forceClose();
}

// ok, or error 300 (already subscribed), 301 (not subscribed) or 400 (no name).
void FakeDirector::answerSystem(const Packet& packet, KRAMessage* request)
{
    // Collects every name child of data/system/<command>; a command with none gets 400.
    std::vector<std::string> names;
    KRAMessageIteratorPtr cursor(request->newIterator());
    if (cursor->seek("data/system/" + packet.command) == 0 && cursor->firstChild("name") == 0) {
        do {
            std::string name;
            cursor->getValue(&name, std::string());
            names.push_back(name);
        } while (cursor->nextSibling("name") == 0);
    }
    int code = names.empty() ? 400 : 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each name is applied on its own: with subscribe of a and b where a is already known, the
        // answer is 300 but b is still added.
        for (const std::string& name : names) {
            bool known = m_subscribed.count(name) != 0;
            if (packet.command == "subscribe" && known)
                code = 300;
            else if (packet.command == "unsubscribe" && !known)
                code = 301;
            else if (packet.command == "subscribe")
                m_subscribed.insert(name);
            else
                m_subscribed.erase(name);
        }
    }
    // A success answer is "data{ok}", without a system element.
    if (code == 0)
        sendTree("data{ok}", packet.id, std::string());
    else
        sendTree(DirectorAnswer::error(code, code == 400 ? "name is absent" : "subscription").tree,
                 packet.id, std::string());
}

// A copy taken under the lock, so the caller can read it while requests keep coming in.
std::vector<FakeDirector::Packet> FakeDirector::packets()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_packets;
}

// Counts over that copy; a packet without data has an empty command.
int FakeDirector::count(const std::string& target, const std::string& command)
{
    int n = 0;
    for (const Packet& packet : packets())
        n += packet.target == target && packet.command == command;
    return n;
}

// False when fewer than n packets were recorded within timeoutMs.
bool FakeDirector::waitForPackets(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_packets.size() >= n; });
}

bool FakeDirector::linkClosed()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
}

// m_closed is set only when serving ends or the accept fails.
bool FakeDirector::waitForClose(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_closed; });
}

// Only names subscribed through the built-in subscribe may be published: null otherwise, so no
// unsubscribed event is ever sent.
KRAMessage* FakeDirector::publication(const std::string& name, const std::string& tree)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_subscribed.count(name))
            return nullptr;
    }
    KRAMessage* message = TreeBuilder::packet(tree);
    if (message)
        message->setTarget(name);
    return message;
}

// False when the name is not subscribed or the tree cannot be built; an empty origin is left
// unset.
bool FakeDirector::publish(const std::string& name, const std::string& tree,
                           const std::string& origin)
{
    KRAMessage* message = publication(name, tree);
    if (!message)
        return false;
    if (!origin.empty())
        message->setOrigin(origin);
    return send(message);
}

// ---- Log and operations clients ---------------------------------------------

DirectorAnswer& DirectorAnswer::thenClose()
{
    // The link closes after this answer's reply and any raw echo.
    closeAfter = true;
    return *this;
}

// Like publish, but the publication carries the given request id, as a copy sent to a subscribed
// requester would.
bool FakeDirector::publishWithId(const std::string& name, const std::string& tree,
                                 const std::string& id)
{
    KRAMessage* message = publication(name, tree);
    if (!message)
        return false;
    message->setID(id);
    return send(message);
}

// ---- end of log and operations clients

// ---- Node-to-node system commands ------------------------------------------

bool DirectorScript::has(const std::string& target, const std::string& command) const
{
    // A scripted pair, even one set to silence, makes the built-in node command and cancel
    // handlers step aside.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answers.count({target, command}) != 0;
}

// connect by id succeeds only for ids added here.
void DirectorScript::addKnownNode(const std::string& id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_knownNodes.insert(id);
}

bool DirectorScript::knowsNode(const std::string& id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_knownNodes.count(id) != 0;
}

// The counter is shared by all bases: opening "a" then "b" gives "a1" and "b2".
std::string DirectorScript::openConnection(const std::string& base)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string key = base + std::to_string(++m_connectionCount);
    m_connections.insert(key);
    return key;
}

// False for a key never opened or already closed, which closeAnswer turns into 421.
bool DirectorScript::closeConnection(const std::string& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections.erase(key) != 0;
}

namespace {

// The text of the child name of the packet's command, "" when absent.
std::string commandValue(KRAMessage* request, const std::string& command, const std::string& name)
{
    // The value is read from data/system/<command>/<name>; an unreadable value also gives "".
    KRAMessageIteratorPtr cursor(request->newIterator());
    std::string value;
    if (cursor->seek("data/system/" + command + "/" + name) == 0)
        cursor->getValue(&value, std::string());
    return value;
}

// Presence alone counts, so an empty id child still selects the id branch of connect.
bool hasCommandChild(KRAMessage* request, const std::string& command, const std::string& name)
{
    KRAMessageIteratorPtr cursor(request->newIterator());
    return cursor->seek("data/system/" + command + "/" + name) == 0;
}

// connect: a known node id or a host (one under ".invalid" cannot be
// reached: 422); unknown id 421, neither 400. The answer is the new key.
DirectorAnswer connectAnswer(DirectorScript& script, KRAMessage* request)
{
    std::string base;
    // The id branch wins when both id and host are given.
    if (hasCommandChild(request, "connect", "id")) {
        base = commandValue(request, "connect", "id");
        if (!script.knowsNode(base))
            return DirectorAnswer::error(421, base);
    } else if (hasCommandChild(request, "connect", "host")) {
        base = commandValue(request, "connect", "host");
        // Any host ending in ".invalid", such as "x.invalid", gets 422; "invalid" on its own is
        // shorter than the suffix and connects.
        const std::string unreachable = ".invalid";
        if (base.size() >= unreachable.size() &&
            base.compare(base.size() - unreachable.size(), unreachable.size(), unreachable) == 0)
            return DirectorAnswer::error(422, "can not connect");
    } else {
        return DirectorAnswer::error(400, "either host or id is expected");
    }
    // The answer carries the new key, which close later takes as its id.
    return DirectorAnswer::reply("data{system{id=" + script.openConnection(base) + "}}");
}

// close: 400 without id, 421 for a key with no connection.
DirectorAnswer closeAnswer(DirectorScript& script, KRAMessage* request)
{
    if (!hasCommandChild(request, "close", "id"))
        return DirectorAnswer::error(400, "id is expected");
    std::string key = commandValue(request, "close", "id");
    if (!script.closeConnection(key))
        return DirectorAnswer::error(421, key);
    return DirectorAnswer::reply("data{system{ok}}");
}

} // namespace

// Serves only untargeted requests the script leaves unset; any other command falls through.
bool FakeDirector::answerNodeCommand(const Packet& packet, KRAMessage* request)
{
    if (!packet.target.empty() || m_script->has(packet.target, packet.command))
        return false;
    DirectorAnswer answer;
    // distribute answers an id of "node-" followed by the node's ip value, so an absent ip gives
    // "node-".
    if (packet.command == "connect")
        answer = connectAnswer(*m_script, request);
    else if (packet.command == "close")
        answer = closeAnswer(*m_script, request);
    else if (packet.command == "ping" || packet.command == "uninstall")
        answer = DirectorAnswer::reply("data{system{ok}}");
    else if (packet.command == "distribute")
        answer = DirectorAnswer::reply(
            "data{system{id=node-" + commandValue(request, "distribute", "node/address/ip") + "}}");
    else
        return false;
    sendTree(answer.tree, packet.id, std::string());
    return true;
}

// ---- Service manager and resource allocator answers --------------------------

DirectorAnswer ClientAnswers::services(const std::vector<std::string>& serviceTrees)
{
    std::string inner;
    for (const std::string& tree : serviceTrees)
        inner += (inner.empty() ? "" : ",") + tree;
    // Joined with commas: {"a", "b"} gives data{sem{a,b}}; with no service trees the answer is
    // "data/sem".
    return DirectorAnswer::reply(inner.empty() ? "data/sem" : "data{sem{" + inner + "}}");
}

DirectorAnswer ClientAnswers::allocatedVE(const std::string& veid)
{
    // The veid value is inserted into the tree exactly as given.
    return DirectorAnswer::reply("data{resourcer{node{ve{veid=" + veid + "}}}}");
}

DirectorAnswer ClientAnswers::allocatedPool(const std::string& rangeList)
{
    // An empty range list gives a bare ip_pool element.
    std::string pool = rangeList.empty() ? "ip_pool" : "ip_pool{" + rangeList + "}";
    return DirectorAnswer::reply("data{resourcer{node{ve{" + pool + "}}}}");
}

DirectorAnswer ClientAnswers::released()
{
    return DirectorAnswer::reply("data{resourcer{ok}}");
}

// ---- Answers of the template, package manager and snapshot operators.

DirectorAnswer ContentAnswers::of(const std::string& op, const std::vector<std::string>& trees)
{
    std::string inner;
    for (const std::string& tree : trees)
        inner += (inner.empty() ? "" : ",") + tree;
    // As services, for any operator: of("x", {}) gives "data/x" and of("x", {"a"}) gives
    // "data{x{a}}".
    return DirectorAnswer::reply(inner.empty() ? "data/" + op : "data{" + op + "{" + inner + "}}");
}

DirectorAnswer ContentAnswers::ok(const std::string& op)
{
    return DirectorAnswer::reply("data{" + op + "{ok}}");
}

// ---- end of template, package manager and snapshot answers

// ---- Raw echo of a stream-mode command --------------------------------------

DirectorAnswer DirectorAnswer::rawEcho(const std::string& tree)
{
    // A reply after which the serving thread waits for switchToRaw and then echoes raw bytes.
    DirectorAnswer answer = reply(tree);
    answer.echoRaw = true;
    return answer;
}

// The permission is never reset, so every later raw echo on this director switches at once.
void FakeDirector::switchToRaw()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_switchAllowed = true;
    m_changed.notify_all();
}

// Lets a test wait until the echo is blocked before allowing the switch.
bool FakeDirector::waitingToSwitch()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_switchWaiting;
}

// Waits for the test's go, sends the switch, then writes back every byte
// it reads; the director's thread serves nothing else until the link ends.
void FakeDirector::echoRaw()
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_switchWaiting = true;
        // stop also ends the wait, and then nothing more is sent.
        m_changed.wait(guard, [&] { return m_switchAllowed || m_stopping; });
        m_switchWaiting = false;
        if (m_stopping)
            return;
    }
    // The switch packet carries no id or target.
    if (!sendTree("data{switch_to_raw}", std::string(), std::string()))
        return;
    // Each read returns at most 64 KiB, and every byte read is written back before the next read.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        int n = m_pipe->read(buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0)
            return;
        // The write lock is held across the whole chunk so no message lands inside it.
        std::lock_guard<std::mutex> guard(m_writeLock);
        for (int done = 0; done < n;) {
            int written = m_pipe->write(buffer.data() + done, n - done);
            if (written <= 0)
                return;
            done += written;
        }
    }
}

// ---- end of raw echo

// ---- file_transfer served over a directory ---------------------------------

void DirectorScript::serveFiles(const FileServing& serving)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_files = serving;
}

// Copies the serving setup; an empty dir means file_transfer is not served, and such requests fall
// through to the script.
bool DirectorScript::servedFiles(FileServing* out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_files;
    return !m_files.dir.empty();
}

// Encodes the packet, with id and m_version, into its wire bytes and appends them to out, so raw
// bytes can be placed right after it in one buffer.
bool FakeDirector::appendWire(const std::string& tree, const std::string& id, std::string& out)
{
    KRAMessage* message = TreeBuilder::packet(tree);
    if (!message)
        return false;
    message->setID(id);
    message->setVersion(m_version);
    char* bytes = nullptr;
    int length = 0;
    bool done = message->decode(&bytes, &length) == 0 && bytes;
    if (done)
        out.append(bytes, static_cast<size_t>(length));
    // The encoded buffer is freed with free(), whether or not encoding worked.
    free(bytes);
    message->destroy();
    return done;
}

// Pauses between pieces so the client is likely to read each on its own.
bool FakeDirector::writeSplit(const std::string& out, const std::vector<size_t>& splits)
{
    // The lock is held for every piece and pause, so nothing else reaches the link between pieces.
    std::lock_guard<std::mutex> guard(m_writeLock);
    size_t from = 0;
    // The end of out is added as a last cut, and cuts that do not move forward are skipped. For
    // 100 bytes and splits {10, 5, 40}, the pieces are 0 to 10, 10 to 40 and 40 to 100.
    std::vector<size_t> cuts(splits);
    cuts.push_back(out.size());
    for (size_t cut : cuts) {
        cut = std::min(cut, out.size());
        if (cut <= from)
            continue;
        // The pause comes before every piece except the first.
        if (from != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!writeFully(out.data() + from, cut - from))
            return false;
        from = cut;
    }
    return true;
}

bool FakeDirector::writeAround(const std::string& head, const std::string& body,
                               const std::string& tail)
{
    // Three parts written back to back under one lock, with no pauses and no copy into a joined
    // buffer.
    std::lock_guard<std::mutex> guard(m_writeLock);
    for (const std::string* part : {&head, &body, &tail}) {
        if (!writeFully(part->data(), part->size()))
            return false;
    }
    return true;
}

// A blocking write may take only part of a large buffer.
bool FakeDirector::writeFully(const char* data, size_t len)
{
    while (len > 0) {
        // Each write is capped at 1 GiB so the length fits the pipe's int.
        int n = m_pipe->write(data, static_cast<int>(std::min<size_t>(len, 1 << 30)));
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Serves file_transfer get_size, read and write from files under the script's dir. A request
// without a path, or another command, falls through.
bool FakeDirector::answerFileTransfer(const Packet& packet, KRAMessage* request)
{
    DirectorScript::FileServing files;
    if (packet.target != "file_transfer" || !m_script->servedFiles(&files))
        return false;
    KRAMessageIteratorPtr at(request->newIterator());
    std::string path;
    if (at->seek("data/" + packet.command) != 0 || at->getValue(&path, std::string("path")) != 0)
        return false;
    // The path is joined to dir as given.
    path = files.dir + "/" + path;
    int size = 0;
    // A missing size leaves 0, and a negative size is treated as 0 below.
    at->getValue(&size, std::string("size"));
    if (packet.command == "get_size") {
        struct stat info;
        // A missing file gets error code 1.
        if (::stat(path.c_str(), &info) != 0)
            return sendTree("data{error{code=1,message=missing}}", packet.id, std::string());
        return sendTree("data{get_size{size=" + std::to_string(info.st_size) + "}}", packet.id,
                        std::string());
    }
    if (packet.command == "read") {
        // A file that cannot be opened is still answered, with a size of 0.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Without splits the bytes are streamed; with splits the whole answer is built in memory
        // so it can be cut where the script asks.
        if (files.splits.empty())
            serveReadStreamed(packet, fd, static_cast<size_t>(std::max(size, 0)), files.next);
        else
            serveReadSplit(packet, fd, static_cast<size_t>(std::max(size, 0)), files);
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    if (packet.command == "write") {
        long long offset = 0;
        at->getValueLongLong(&offset, std::string("offset"));
        // The file is created if needed but not truncated, so bytes past the written range stay.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        long long written = 0;
        bool linked = receiveToFile(fd, offset, static_cast<size_t>(std::max(size, 0)), &written);
        if (fd >= 0)
            ::close(fd);
        // When the link broke before all bytes came, no answer is sent.
        if (!linked)
            return true;
        return sendTree("data{write{size=" + std::to_string(written) + "}}", packet.id,
                        std::string());
    }
    return false;
}

// The whole answer in one buffer, written in the pieces the script asks for.
void FakeDirector::serveReadSplit(const Packet& packet, int fd, size_t size,
                                  const DirectorScript::FileServing& files)
{
    std::string bytes(size, '\0');
    // A single read fills the buffer, and the answer announces what it actually returned: a
    // 10-byte file asked for 100 announces size 10 and carries 10 bytes.
    ssize_t n = fd < 0 ? 0 : ::read(fd, &bytes[0], bytes.size());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::string out;
    if (!appendWire("data{read{size=" + std::to_string(bytes.size()) + "}}", packet.id, out))
        return;
    out += bytes;
    // The optional next packet follows the bytes with no id.
    if (!files.next.empty() && !appendWire(files.next, std::string(), out))
        return;
    writeSplit(out, files.splits);
}

// The answer, then the file's bytes through a reused chunk: a large read
// costs no buffer of its own size (whose fresh pages would cost more than
// the transfer).
void FakeDirector::serveReadStreamed(const Packet& packet, int fd, size_t size,
                                     const std::string& next)
{
    struct stat info;
    size_t count = 0;
    // The announced count is the smaller of the asked size and the file's size: 0 for a missing or
    // empty file.
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0)
        count = std::min(size, static_cast<size_t>(info.st_size));
    std::string head;
    std::string tail;
    if (!appendWire("data{read{size=" + std::to_string(count) + "}}", packet.id, head))
        return;
    if (!next.empty() && !appendWire(next, std::string(), tail))
        return;
    // The header, bytes and tail go out under one lock, so no other message can split them.
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (!writeFully(head.data(), head.size()))
        return;
    // m_chunk is shared with receiveToFile and only ever grows to kChunkSize; both run on the
    // serving thread.
    m_chunk.resize(kChunkSize);
    for (size_t done = 0; done < count;) {
        size_t want = std::min(count - done, m_chunk.size());
        // The file's pages go to the socket without a copy through this
        // side's memory, as a real server would send them.
        off_t at = static_cast<off_t>(done);
        // An explicit offset leaves the descriptor's own position alone. Each call sends at most
        // one chunk; when it sends nothing, the chunk is copied by hand instead.
        ssize_t sent = ::sendfile(m_pipe->getWriteHandle(), fd, &at, want);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        ssize_t n = ::pread(fd, m_chunk.data(), want, static_cast<off_t>(done));
        if (n <= 0) {
            // The file shrank under the read: the announced count still goes.
            memset(m_chunk.data(), 0, want);
            // The announced count still goes out, padded with zeros, so the client's framing
            // holds.
            n = static_cast<ssize_t>(want);
        }
        if (!writeFully(m_chunk.data(), static_cast<size_t>(n)))
            return;
        done += static_cast<size_t>(n);
    }
    // The tail, when there is one, follows the bytes with nothing between them.
    writeFully(tail.data(), tail.size());
}

// Takes size raw bytes from the link into fd at offset, chunk by chunk;
// *written is what reached the file, 0 when any part failed. False when the
// link broke before all the bytes came.
bool FakeDirector::receiveToFile(int fd, long long offset, size_t size, long long* written)
{
    // Reading goes on after a failed write, so the link stays framed at the end of the raw bytes.
    m_chunk.resize(kChunkSize);
    bool failed = fd < 0;
    for (size_t got = 0; got < size;) {
        size_t want = std::min(size - got, m_chunk.size());
        int n = m_pipe->read(m_chunk.data(), static_cast<int>(want));
        if (n <= 0)
            return false;
        // A short or failed write to the file marks the whole transfer as failed.
        if (!failed && ::pwrite(fd, m_chunk.data(), static_cast<size_t>(n),
                                static_cast<off_t>(offset + static_cast<long long>(got))) != n)
            failed = true;
        got += static_cast<size_t>(n);
    }
    *written = failed ? 0 : static_cast<long long>(size);
    // On a broken link *written is left untouched.
    return true;
}
// ---- end of file_transfer serving

// ---- filem upload and download streams, create_socket ----------------------

void DirectorScript::serveStreams(const StreamServing& serving)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_streams = serving;
    // Unlike file serving, streams count as served once set, whatever the setup holds.
    m_streaming = true;
}

bool DirectorScript::servedStreams(StreamServing* out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_streams;
    return m_streaming;
}

// The contents of the last completed upload; when the setup does not keep bytes, these are empty
// strings, one per file.
std::vector<std::string> DirectorScript::uploaded() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uploaded;
}

void DirectorScript::setUploaded(const std::vector<std::string>& files)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_uploaded = files;
}

bool FakeDirector::answerFileStream(const Packet& packet, KRAMessage* request)
{
    // create_socket on file_transfer is answered ok whenever the script leaves it unset, even with
    // no streams served.
    if (packet.target == "file_transfer" && packet.command == "create_socket" &&
        !m_script->has(packet.target, packet.command))
        return sendTree("data{create_socket{ok}}", packet.id, std::string());
    DirectorScript::StreamServing streams;
    if (packet.target != "filem" || !m_script->servedStreams(&streams))
        return false;
    KRAMessageIteratorPtr at(request->newIterator());
    // An upload without its data/filem/upload element falls through to the script.
    if (packet.command == "upload" && at->seek("data/filem/upload") == 0)
        return serveUpload(packet, at.get(), streams);
    if (packet.command == "download")
        return serveDownload(packet, streams);
    return false;
}

// Reads exactly the announced sizes, file after file, then answers ok.
bool FakeDirector::serveUpload(const Packet& packet, KRAMessageIterator* command,
                               const DirectorScript::StreamServing& streams)
{
    std::vector<std::string> files;
    std::vector<size_t> sizes;
    // Without keep, every file's bytes are read into one reused 1 MiB scratch buffer and
    // discarded.
    std::string scratch(streams.keep ? 0 : 1 << 20, '\0');
    if (command->firstChild("file") == 0) {
        do {
            long long size = 0;
            command->getValueLongLong(&size, std::string("size"));
            // Negative sizes count as 0; with keep, each file gets a buffer of its announced size.
            files.emplace_back(streams.keep ? static_cast<size_t>(std::max(size, 0LL)) : 0, '\0');
            sizes.push_back(static_cast<size_t>(std::max(size, 0LL)));
        } while (command->nextSibling("file") == 0);
    }
    std::string out;
    // The switch carries the request's id and goes out before any raw byte is read; if it cannot
    // be sent, the upload is dropped without an answer.
    if (!appendWire("data{switch_to_raw}", packet.id, out) || !writeSplit(out, {}))
        return true;
    size_t total = 0;
    // Without a hook there is nothing to call, so it counts as done from the start.
    bool hooked = !streams.hook;
    for (size_t index = 0; index < files.size(); ++index) {
        std::string& file = files[index];
        size_t got = 0;
        while (got < sizes[index]) {
            size_t want = sizes[index] - got;
            // Reads stop exactly at hookAfter bytes so the hook runs at that point: with hookAfter
            // 100 and files of 60 and 80, the second file first reads 40, the hook runs, then the
            // last 40 follow.
            if (!hooked && streams.hookAfter > total)
                want = std::min(want, streams.hookAfter - total);
            // With keep, bytes land in place in the file's buffer; otherwise each read takes at
            // most the scratch buffer's size.
            int n = m_pipe->read(
                streams.keep ? &file[got] : &scratch[0],
                static_cast<int>(std::min(want, streams.keep ? want : scratch.size())));
            if (n <= 0)
                return true; // the client gave up the stream
            got += static_cast<size_t>(n);
            total += static_cast<size_t>(n);
            // The hook is called at most once; with hookAfter 0 it runs after the first read.
            if (!hooked && total >= streams.hookAfter) {
                hooked = true;
                streams.hook();
            }
        }
    }
    // Only a complete upload is recorded and answered.
    m_script->setUploaded(files);
    return sendTree("data{filem{ok}}", packet.id, std::string());
}

bool FakeDirector::serveDownload(const Packet& packet, const DirectorScript::StreamServing& streams)
{
    std::string head;
    std::string tail;
    // The switch and the optional ok both carry the request's id; if either cannot be built,
    // nothing is sent.
    if (!appendWire("data{switch_to_raw}", packet.id, head) ||
        (streams.answer && !appendWire("data{filem{ok}}", packet.id, tail)))
        return true;
    static const std::string none;
    // With no download body only the switch and the tail go out.
    const std::string& body = streams.download ? *streams.download : none;
    if (streams.splits.empty()) {
        writeAround(head, body, tail);
        return true;
    }
    // Split offsets count from the start of the body, so each is moved past the header: with a
    // 30-byte header, a split at 10 cuts at 40.
    std::vector<size_t> splits;
    for (size_t cut : streams.splits)
        splits.push_back(head.size() + cut);
    writeSplit(head + body + tail, splits);
    return true;
}
// ---- end of filem streams

} // namespace kralibtest

// ---- Periodic monitors
namespace kralibtest {

// The earlier replies go out before the progress trees and the final reply, in this order, all
// under the given id rather than the request's.
DirectorAnswer& DirectorAnswer::afterRepliesTo(const std::string& id,
                                               const std::vector<std::string>& trees)
{
    for (const std::string& each : trees)
        earlier.emplace_back(id, each);
    return *this;
}

// Sends a reply under any id from the test's own thread.
bool FakeDirector::replyTo(const std::string& id, const std::string& tree)
{
    return sendTree(tree, id, std::string());
}

// Ends the link as a Close answer does; serve then stops at its next read.
void FakeDirector::closeLink()
{
    m_pipe->forceClose();
}
} // namespace kralibtest
// ---- end of periodic monitors

// ---- Cancellation -------------------------------------------------------------
namespace kralibtest {

bool FakeDirector::answerCancel(const Packet& packet, KRAMessage* request)
{
    // Serves untargeted cancel only when the script leaves it unset.
    if (!packet.target.empty() || packet.command != "cancel" ||
        m_script->has(packet.target, packet.command))
        return false;
    std::string cancelled = commandValue(request, "cancel", "message_id");
    bool pending;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Erasing the id makes a second cancel of the same request get only its own ok.
        pending = m_unanswered.erase(cancelled) > 0;
    }
    // The cancelled request's 311 goes out before the canceller's ok.
    if (pending)
        sendTree("data{error{code=311,message=cancelled}}", cancelled, std::string());
    sendTree("data{system{ok}}", packet.id, std::string());
    return true;
}

} // namespace kralibtest
// ---- end of cancellation
