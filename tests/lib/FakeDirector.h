// A stand-in for an agent's director on the far end of a client's pipe: it
// greets the client like a director (a packet targeted at the client's name
// carrying the protocol version the test chose), records every packet it
// receives, answers from a script keyed by target and command, handles the
// director's subscribe and unsubscribe system commands, and publishes
// messages to subscribed names. Runs on a thread of its own with the
// blocking reads and writes of KRAIOPipe.
#pragma once

#include "connection/KRAIOPipe.h"
#include "msg/KRAProtocol.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class KRAMessage;
class KRAMessageIterator;

namespace kralibtest {

// What the director does with one scripted command. Trees are in the
// one-line notation of TreeBuilder, below the reply's root.
struct DirectorAnswer {
    enum Kind { Reply, Silence, Close };

    // A reply with tree, e.g. "data{vem{ok}}".
    static DirectorAnswer reply(const std::string& tree);
    // The reply data{error{code,message}}.
    static DirectorAnswer error(int code, const std::string& message);
    static DirectorAnswer silence();
    // Closes the link instead of answering.
    static DirectorAnswer close();
    // Progress reports sent (with the request's id) before the answer.
    DirectorAnswer& withProgress(const std::string& tree);
    // Waits before answering (the director's thread sleeps).
    DirectorAnswer& after(int milliseconds);
    // Sets the reply's type attribute (0: left as the reply is made).
    DirectorAnswer& withType(int type);
    // Adds tree under the reply's root beside its own tree, e.g. the
    // routing element src{index=7} that a director writes into an answer.
    DirectorAnswer& beside(const std::string& tree);

    // ---- Log and operations clients: the link closes right after the reply.
    DirectorAnswer& thenClose();
    bool closeAfter = false;
    // ---- end of log and operations clients

    Kind kind = Silence;
    std::string tree;
    std::vector<std::string> progress;
    int delayMs = 0;
    int type = 0;
    std::vector<std::string> besides;

    // ---- Raw echo of a stream-mode command.
    // The reply tree; then, once the test calls FakeDirector::switchToRaw(),
    // the switch to raw bytes ("switch_to_raw") and an echo of every raw
    // byte read, until the link closes (FakeDirector::stop()).
    static DirectorAnswer rawEcho(const std::string& tree);
    bool echoRaw = false;
    // ---- end of raw echo
    // ---- Periodic monitors
    // Replies sent for another request (the id of its packet) before this
    // answer, e.g. data packets of a monitor that arrive after its stop.
    DirectorAnswer& afterRepliesTo(const std::string& id, const std::vector<std::string>& trees);
    std::vector<std::pair<std::string, std::string>> earlier;
    // ---- end of periodic monitors
    // ---- Values the one-line notation cannot carry (Base64 bytes): edit
    // runs on the director's thread with the request and a cursor on the
    // reply's root just before the reply goes out.
    typedef std::function<void(KRAMessage* request, KRAMessageIterator* reply)> Edit;
    DirectorAnswer& editedBy(const Edit& edit);
    Edit edit;
    // ---- end of values beyond the notation
};

// The script shared by every director of a test node.
class DirectorScript {
public:
    void set(const std::string& target, const std::string& command, const DirectorAnswer& answer);
    // The answer for target and command; silence when nothing was scripted.
    DirectorAnswer find(const std::string& target, const std::string& command) const;

    // ---- Node-to-node system commands: state shared by a node's directors.
    // True when an answer was scripted for target and command.
    bool has(const std::string& target, const std::string& command) const;
    // Node identifiers that connect by id accepts (the director's node map).
    void addKnownNode(const std::string& id);
    bool knowsNode(const std::string& id) const;
    // A new connection key: base followed by a running number.
    std::string openConnection(const std::string& base);
    // Forgets the connection key; false when there is none.
    bool closeConnection(const std::string& key);
    // ---- end of node-to-node system commands

    // ---- file_transfer served over a directory, raw bytes included.
    struct FileServing {
        std::string dir;            // the files live below it
        std::vector<size_t> splits; // a read's answer and bytes go out cut here
        std::string next;           // a tree sent in the same write after a read's bytes
    };
    void serveFiles(const FileServing& serving);
    // False while no directory is served.
    bool servedFiles(FileServing* out) const;
    // ---- end of file_transfer serving

    // ---- filem upload and download streams, create_socket.
    struct StreamServing {
        // upload: hook runs once hookAfter bytes of the stream arrived.
        size_t hookAfter = 0;
        std::function<void()> hook;
        // download: the framed stream sent after switch_to_raw, cut at
        // splits (counted from the stream's first byte; the switch message
        // goes in the same write as the stream's start), then data/filem/ok
        // unless answer is false.
        std::shared_ptr<const std::string> download;
        std::vector<size_t> splits;
        bool answer = true;
        // upload: false drops the bytes once counted (large streams).
        bool keep = true;
    };
    void serveStreams(const StreamServing& serving);
    bool servedStreams(StreamServing* out) const;
    // The bytes each file of the last finished upload contributed.
    std::vector<std::string> uploaded() const;
    void setUploaded(const std::vector<std::string>& files);
    // ---- end of filem streams

private:
    mutable std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, DirectorAnswer> m_answers;
    std::set<std::string> m_knownNodes;
    std::set<std::string> m_connections;
    int m_connectionCount = 0;
    FileServing m_files;
    bool m_streaming = false;
    StreamServing m_streams;
    std::vector<std::string> m_uploaded;
};

// ---- Answers of the service manager and the resource allocator, built
// for the script: each is the reply of one command.
struct ClientAnswers {
    // data{sem{...}} holding the given service trees, e.g. "service{name=a}".
    static DirectorAnswer services(const std::vector<std::string>& serviceTrees);
    // data{resourcer{node{ve{veid=...}}}}.
    static DirectorAnswer allocatedVE(const std::string& veid);
    // data{resourcer{node{ve{ip_pool{...}}}}} holding the range list tree,
    // e.g. "ip=10.0.0.5,ip_range{start_ip=10.0.0.7,end_ip=10.0.0.9}".
    static DirectorAnswer allocatedPool(const std::string& rangeList);
    // data{resourcer{ok}}.
    static DirectorAnswer released();
};
// ---- end of service manager and resource allocator answers

// ---- Answers of the template, package manager and snapshot operators.
struct ContentAnswers {
    // data{<op>{...}} holding the given trees in order (e.g. "package{...}",
    // "veid=3", "qlix_config=text"); data/<op> when there are none.
    static DirectorAnswer of(const std::string& op, const std::vector<std::string>& trees);
    // data{<op>{ok}}.
    static DirectorAnswer ok(const std::string& op);
};
// ---- end of template, package manager and snapshot answers

class FakeDirector {
public:
    // One received packet: its target ("" without one), its command (the
    // element under data/<target>, or directly under data, or under
    // data/system, or for a relayed packet under data/<dst target>), its id, and its data element in tree notation; its dst
    // element in the same notation ("" without one) and the header
    // attributes type, priority, progress and log (0 when absent).
    struct Packet {
        std::string target;
        std::string command;
        std::string id;
        std::string data;
        std::string dst;
        int type = 0;
        int priority = 0;
        int progress = 0;
        int log = 0;
        // ---- VE rights: the packet's auth element in tree notation ("" without one).
        std::string auth;
        // ---- end of VE rights
    };

    static constexpr int kBinaryVersion = KRA_PROTOCOL_VERSION;
    static constexpr int kOldVersion = 20599;

    explicit FakeDirector(std::shared_ptr<DirectorScript> script = nullptr,
                          int version = kBinaryVersion, const std::string& clientName = "client");
    ~FakeDirector();
    FakeDirector(const FakeDirector&) = delete;
    FakeDirector& operator=(const FakeDirector&) = delete;

    // Serves the client on fd (a socket-pair end, blocking; taken over).
    bool start(int fd);
    // Listens on a UNIX socket at path and serves the first client.
    bool listen(const std::string& path);
    // Closes the link and waits for the thread.
    void stop();

    DirectorScript& script() { return *m_script; }
    std::vector<Packet> packets();
    // How many packets with target and command arrived.
    int count(const std::string& target, const std::string& command);
    // Waits up to timeoutMs for at least n packets in all.
    bool waitForPackets(size_t n, int timeoutMs = 3000);
    // True once the client's end was closed (or the link broke).
    bool linkClosed();
    bool waitForClose(int timeoutMs = 3000);
    // Sends a message with target name and tree (and origin, when not
    // empty) to the client when the client subscribed to name; false
    // otherwise.
    bool publish(const std::string& name, const std::string& tree,
                 const std::string& origin = std::string());

    // ---- Raw echo: lets a rawEcho answer switch to raw bytes; the test
    // calls it once the client waits for the switch.
    void switchToRaw();
    // True while a rawEcho answer waits for switchToRaw().
    bool waitingToSwitch();
    // ---- end of raw echo
    // ---- Periodic monitors
    // Sends a reply holding tree for the request whose packet had id, e.g.
    // a monitor's data packet; false when it could not be written.
    bool replyTo(const std::string& id, const std::string& tree);
    // Closes the link at once, as a director that went away.
    void closeLink();
    // ---- end of periodic monitors
    // ---- Log and operations clients: publish with the packet id id.
    bool publishWithId(const std::string& name, const std::string& tree, const std::string& id);
    // ---- end of log and operations clients

private:
    void serve();
    bool send(KRAMessage* message);
    // A packet of tree addressed to name, or null when no client subscribed
    // to name or tree does not parse.
    KRAMessage* publication(const std::string& name, const std::string& tree);
    void handle(KRAMessage* request);
    void answerSystem(const Packet& packet, KRAMessage* request);
    // Answers connect, close, ping, uninstall and distribute sent without a
    // target as a director does, unless the script has an answer of its own
    // for them; false for any other packet.
    bool answerNodeCommand(const Packet& packet, KRAMessage* request);
    bool sendTree(const std::string& tree, const std::string& id, const std::string& target,
                  int type = 0, const std::vector<std::string>& besides = {},
                  const std::function<void(KRAMessageIterator*)>& edit = nullptr);
    // Serves get_size, read and write of file_transfer when the script
    // serves files; false for any other packet.
    bool answerFileTransfer(const Packet& packet, KRAMessage* request);
    void serveReadSplit(const Packet& packet, int fd, size_t size,
                        const DirectorScript::FileServing& files);
    void serveReadStreamed(const Packet& packet, int fd, size_t size, const std::string& next);
    bool receiveToFile(int fd, long long offset, size_t size, long long* written);
    // The wire bytes of tree as a reply to id appended to out.
    bool appendWire(const std::string& tree, const std::string& id, std::string& out);
    // out written in pieces cut at splits, each a write of its own.
    bool writeSplit(const std::string& out, const std::vector<size_t>& splits);
    // head, body and tail written back to back: large bodies are not copied.
    bool writeAround(const std::string& head, const std::string& body, const std::string& tail);
    // Writes all len bytes; called with m_writeLock held.
    bool writeFully(const char* data, size_t len);
    // Answers create_socket (unless scripted) and serves filem upload and
    // download streams when the script serves them; false otherwise.
    bool answerFileStream(const Packet& packet, KRAMessage* request);
    bool serveUpload(const Packet& packet, KRAMessageIterator* command,
                     const DirectorScript::StreamServing& streams);
    bool serveDownload(const Packet& packet, const DirectorScript::StreamServing& streams);

    std::shared_ptr<DirectorScript> m_script;
    int m_version;
    std::string m_clientName;
    KRAIOPipe* m_pipe;
    int m_listenFd = -1;
    std::thread m_thread;
    std::mutex m_writeLock;
    // Reused by the file serving of the serving thread.
    static constexpr size_t kChunkSize = 1 << 20;
    std::vector<char> m_chunk;
    std::mutex m_lock; // the fields below
    std::condition_variable m_changed;
    std::vector<Packet> m_packets;
    std::set<std::string> m_subscribed;
    bool m_closed = false;

    // ---- Raw echo (fields under m_lock).
    void echoRaw();
    bool m_switchAllowed = false;
    bool m_switchWaiting = false;
    bool m_stopping = false;
    // ---- end of raw echo

    // ---- Cancellation: an unscripted system cancel of a request left
    // unanswered is answered as a director does, error 311 to the cancelled
    // request and ok to the cancel itself.
    bool answerCancel(const Packet& packet, KRAMessage* request);
    std::set<std::string> m_unanswered; // under m_lock
    // ---- end of cancellation
};

} // namespace kralibtest
