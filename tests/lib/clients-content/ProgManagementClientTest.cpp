// The program execution client: the exec commands of both modes, the
// collected answer, a stream of raw bytes through the director, the
// refused calls and the registry's proxy.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-content/KRAProgMExecOutput.h"
#include "lib/clients-content/KRAProgMExecOutputParser.h"
#include "lib/clients-content/KRAProgMExecParams.h"
#include "lib/clients-content/KRAProgManagementAgent.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRAFunctionality.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRARequestStreamModeHandler.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace kralibtest;

namespace {

// Fixture whose node script answers every progm exec with a bare ok, so collected calls succeed
// unless a test sets another answer for that command.
class ProgManagementClientTest : public ClientFixture<KRAProgManagementAgent> {
protected:
    // progm is bound to the fixture's client, so calls through either name reach the same agent.
    ProgManagementClientTest() : progm(client)
    {
        node->script().set("progm", "exec", ContentAnswers::ok("progm"));
    }

    KRAProgManagementAgent& progm;
};

// Builds params whose argv holds only the path and leaves every other field at its default; the
// tables read that default as a cred element with no children.
KRAProgMExecParams program(const std::string& path)
{
    KRAProgMExecParams params;
    params.argv.push_back(path);
    return params;
}

} // namespace

TEST_F(ProgManagementClientTest, CollectedCommands)
{
    // Bytes values show their Base64 text only in the text form, which the
    // node's first packet may take before the director's version is known:
    // one call first, so every packet of the table is binary. Their bytes
    // are checked by TextsTravelAsBytes.
    KRAProgMExecOutput output;
    ASSERT_EQ(0, progm.exec(5, program("/bin/true"), &output));
    // Each row edits a fresh one-argv params; sent is the expected exec element under
    // data{progm{...}}. In these binary packets a bytes value such as argv shows as its bare name.
    struct Row {
        const char* name;
        std::function<void(KRAProgMExecParams&)> edit;
        std::string sent;
    } rows[] = {
        {"one argv, empty cred", [](KRAProgMExecParams&) {}, "exec{veid=5,argv,cred}"},
        {"user wins over uid 0",
         [](KRAProgMExecParams& p) {
             // With both set, only the user is sent and uid 0 is dropped, giving cred{user=ann}.
             p.user = "ann";
             p.uid = 0;
         },
         "exec{veid=5,argv,cred{user=ann}}"},
        {"uid 0", [](KRAProgMExecParams& p) { p.uid = 0; }, "exec{veid=5,argv,cred{uid=0}}"},
        {"groups win over gids",
         [](KRAProgMExecParams& p) {
             // With both set, only the group names appear and the gids are left out.
             p.groups = {"wheel"};
             p.gids = {10};
         },
         "exec{veid=5,argv,cred{group=wheel}}"},
        {"gids",
         [](KRAProgMExecParams& p) {
             // Each gid gets its own gid child, in list order: 10, then 11.
             p.gids = {10, 11};
         },
         "exec{veid=5,argv,cred{gid=10,gid=11}}"},
        {"umask 0", [](KRAProgMExecParams& p) { p.umask = 0; }, "exec{veid=5,argv,cred{umask=0}}"},
        {"wantError alone", [](KRAProgMExecParams& p) { p.wantError = true; },
         "exec{veid=5,argv,cred,stdio{error}}"},
        {"everything",
         [](KRAProgMExecParams& p) {
             // The second argv entry adds a second bare argv. envp, chroot, chdir and input are
             // bytes values, so they show without text. umask 18 goes out as decimal. input,
             // output and error sit under stdio, and the two want flags become empty children.
             p.argv.push_back("-c");
             p.envp = {"A=1"};
             p.chroot = "/r";
             p.chdir = "/w";
             p.umask = 18;
             p.input = "in";
             p.wantOutput = true;
             p.wantError = true;
         },
         "exec{veid=5,argv,argv,envp,cred{chroot,chdir,umask=18},stdio{input,output,error}}"},
        {"empty lists", [](KRAProgMExecParams& p) { p.argv.clear(); }, "exec{veid=5,cred}"},
    };
    // Each row starts from fresh params, so one row's edits never reach the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAProgMExecParams params = program("/bin/true");
        row.edit(params);
        EXPECT_EQ(0, progm.exec(5, params, &output));
        EXPECT_EQ("progm", lastSent().target);
        EXPECT_EQ("data{progm{" + row.sent + "}}", lastSent().data);
    }
}

// Uses no fixture: an agent with a null node is connected straight to a capture connection. The
// packet is read back from the capture, and the test delivers the reply itself.
TEST(ProgManagementBytesTest, TextsTravelAsBytes)
{
    auto state = std::make_shared<CaptureState>();
    KRAProgManagementAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    // Each value holds a byte that plain text would mangle. The path has a control byte, envp and
    // input have embedded NULs (their lengths are given so the strings are not cut at the NUL),
    // and chroot has a space.
    KRAProgMExecParams params = program("/bin/c\x01t");
    params.envp = {std::string("A=\0b", 4)};
    params.chroot = "/root dir";
    params.chdir = "/w";
    params.input = std::string("line\0two", 8);
    KRAProgMExecOutput output;
    // With the async handler set, exec only queues the request; its answer arrives when the test
    // hands the reply over below.
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    ASSERT_EQ(0, agent.exec(5, params, &output));
    ASSERT_EQ(1u, state->size());
    KRAMessageIteratorPtr at(state->packets[0].message->newIterator());
    ASSERT_EQ(0, at->seek("data/progm/exec"));
    struct {
        const char* path;
        std::string value;
    } bytes[] = {{"argv", params.argv[0]},
                 {"envp", params.envp[0]},
                 {"cred/chroot", params.chroot},
                 {"cred/chdir", params.chdir},
                 {"stdio/input", params.input}};
    for (const auto& item : bytes) {
        SCOPED_TRACE(item.path);
        std::string value;
        // Decodes the bytes value at each path, relative to the exec element, and checks it
        // matches byte for byte.
        EXPECT_EQ(0, at->getValueBase64(&value, item.path));
        EXPECT_EQ(item.value, value);
    }
    // The director's output travels as bytes.
    KRAMessage* reply = TreeBuilder::packet("data{progm{exec{status=3}}}");
    ASSERT_NE(nullptr, reply);
    KRAMessageIteratorPtr exec(reply->newIterator());
    ASSERT_EQ(0, exec->seek("data/progm/exec"));
    ASSERT_EQ(0, exec->putValueBase64(std::string("hey"), idOf("output")));
    // The iterator into the reply is released before the message is handed to the task handler.
    exec.reset();
    // handlerOf(0) is the task handler captured with the first packet. handle delivers the reply
    // as if the director sent it, and destroy ends the task, which produces the finish event.
    KRATaskHandler* context = state->handlerOf(0);
    ASSERT_NE(nullptr, context);
    context->handle(reply);
    context->destroy();
    // Even in async mode the parsed status and output land in the output object given to exec.
    EXPECT_EQ(3, output.status);
    EXPECT_EQ("hey", output.output);
    EXPECT_EQ("start ok finish", handler->joined());
}

TEST_F(ProgManagementClientTest, CollectedAnswers)
{
    // Every run starts with status 7 and output "old", so each row shows which fields the answer
    // overwrites.
    struct Row {
        const char* name;
        std::vector<std::string> answer;
        int status;
        std::string output;
    } rows[] = {
        {"status", {"exec{status=0}"}, 0, "old"},
        {"status only keeps the output", {"exec{status=3}"}, 3, "old"},
        {"exec alone", {"exec"}, 7, "old"},
        {"no exec", {"ok"}, 7, "old"},
        {"nothing", {}, 7, "old"},
    };
    // Only a status inside exec replaces the 7. An exec with no status, an answer with no exec, or
    // an empty answer leaves both fields alone and still returns 0. No row sends output, so "old"
    // always stays.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        node->script().set("progm", "exec", ContentAnswers::of("progm", row.answer));
        KRAProgMExecOutput output;
        output.status = 7;
        output.output = "old";
        EXPECT_EQ(0, progm.exec(1, program("/bin/true"), &output));
        EXPECT_EQ(row.status, output.status);
        EXPECT_EQ(row.output, output.output);
    }
    // A director error makes exec return -1, and getLastError carries the director's code, 404.
    node->script().set("progm", "exec", DirectorAnswer::error(404, "no such program"));
    KRAProgMExecOutput output;
    EXPECT_EQ(-1, progm.exec(1, program("/bin/true"), &output));
    EXPECT_EQ(404, progm.getLastError().code);

    // The output is a bytes value: kept as it came, any byte included.
    output.output = "old";
    // parseAt parses a tree under progm, and the lambda first edits it. It enters exec, adds
    // output as five bytes (%, s, NUL, newline and the literal's closing NUL), then seeks back up.
    EXPECT_EQ(0, parseAt("progm", "exec{status=1}", KRAProgMExecOutputParser(output),
                         [](KRAMessageIterator* it) {
                             ASSERT_EQ(0, it->seek("exec"));
                             it->putValueBase64(std::string("%s\0\n", 5), idOf("output"));
                             it->seekUp();
                         }));
    EXPECT_EQ(1, output.status);
    EXPECT_EQ(std::string("%s\0\n", 5), output.output);
}

TEST_F(ProgManagementClientTest, StreamModeNeedsAHandler)
{
    KRAProgMExecParams params = program("/bin/cat");
    // A null output asks for stream mode. With no async handler the call is refused with -6 before
    // anything is sent.
    EXPECT_EQ(-1, progm.exec(1, params, nullptr));
    EXPECT_EQ(-6, progm.getLastError().code);
    EXPECT_EQ(0u, sentCount());

    // With a handler it is sent; a first answer without ok is broken.
    node->script().set("progm", "exec", ContentAnswers::of("progm", {}));
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    ASSERT_EQ(0, progm.async(handler.get(), nullptr)->exec(1, params, nullptr));
    // Waits, with a limit of 20000, until the handler has seen start, the error and finish.
    ASSERT_TRUE(eventually([&] { return handler->events().size() == 3; }, 20000));
    EXPECT_EQ("start error:-5:Can't parse kragent message finish", handler->joined());
}

namespace {

// Drives a stream: raw mode is armed once the command is out; when the
// director switches, a reader is armed and the payload written; once all
// of it came back, raw mode ends. Events: "disconnect", "ok", "error:N",
// "broken", "finish".
class EchoStream : public KRARequestStreamModeHandler {
public:
    // Byte i is the low eight bits of i*7 + i/251. For example, byte 1 is 7 and byte 251 is 1758,
    // kept as 222. The i/251 term shifts the pattern every 251 bytes, so it does not simply repeat
    // every 256.
    explicit EchoStream(size_t size) : m_payload(size, '\0')
    {
        for (size_t i = 0; i < size; ++i)
            m_payload[i] = char(i * 7 + i / 251);
    }

    // m_phase counts the calls. The first comes after the command is written, the second after the
    // director's switch, and every later call after a payload write.
    int handleRawWrite() override
    {
        switch (m_phase++) {
        case 0: // the command was written
            // armed is set whatever startStreamMode returns; a failure ends the request with -1.
            armed = startStreamMode() == 0;
            return armed ? 0 : -1;
        case 1: // the director switched to raw bytes
            // If the reader cannot be armed, -1 stops the stream before any payload goes out. The
            // write length is cast to int; 1 << 20 fits.
            if (processRead() != 0)
                return -1;
            return write(&m_payload[0], int(m_payload.size()));
        default: // the payload was written
            written = true;
            return 0;
        }
    }

    // Every chunk is consumed whole. Returning kMore keeps the reads coming after raw mode has
    // been ended.
    int handleRawRead(char* data, int len, int* used) override
    {
        m_received.append(data, size_t(len));
        *used = len;
        // The ended flag makes endStreamMode run only once, even if more bytes arrive after the
        // full payload.
        if (m_received.size() >= m_payload.size() && !ended) {
            endStreamMode();
            ended = true;
        }
        return KRARequestComplexAnswer::kMore;
    }

    void handleOk() override { note("ok"); }
    void handleError(const KRARequestErrorData& error) override
    {
        note("error:" + std::to_string(error.code));
    }
    void handleBroken() override { note("broken"); }
    void handleDisconnect() override { note("disconnect"); }
    void handleFinish() override
    {
        note("finish");
        // The base class's finish handling still runs after the event is noted.
        KRARequestStreamModeHandler::handleFinish();
    }

    // True only once raw mode was ended and the bytes came back identical, in order.
    bool echoed() { return ended && m_received == m_payload; }
    std::string events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

    // These are atomic because the test thread polls them while the callbacks set them.
    std::atomic<bool> armed{false};
    std::atomic<bool> written{false};
    std::atomic<bool> ended{false};

private:
    // Events are joined by single spaces under the lock, so events() reads a consistent string.
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events += (m_events.empty() ? "" : " ") + event;
    }

    int m_phase = 0;
    std::string m_payload;
    std::string m_received;
    std::mutex m_lock;
    std::string m_events;
};

} // namespace

TEST_F(ProgManagementClientTest, StreamModeEchoesRawBytes)
{
    // The scripted director answers ok and then echoes back whatever raw bytes it receives.
    node->script().set("progm", "exec", DirectorAnswer::rawEcho("data{progm{ok}}"));
    // A payload of 1 << 20, that is 1048576 bytes.
    Ref<EchoStream> stream(new EchoStream(1 << 20));
    stream->copy();
    KRAProgMExecParams params = program("/bin/cat");
    // input and wantOutput are set, yet the command ends with cred,stream_mode: neither input nor
    // stdio is sent in stream mode.
    params.input = "never sent";
    params.wantOutput = true;
    ASSERT_EQ(0, progm.async(stream.get(), nullptr)->exec(1, params, nullptr));
    ASSERT_TRUE(eventually([&] { return stream->armed.load(); }, 20000));
    ASSERT_TRUE(eventually([&] { return node->directorAt(0).waitingToSwitch(); }, 20000));
    std::string sent = lastSent().data; // argv shows its Base64 text in the text form
    // The first 27 characters cover data{progm{exec{veid=1,argv. The argv text after them is
    // skipped.
    EXPECT_EQ("data{progm{exec{veid=1,argv", sent.substr(0, 27));
    EXPECT_EQ(",cred,stream_mode}}}", sent.substr(sent.size() - 20));
    // Switching to raw triggers the second handleRawWrite, which arms the reader and writes the
    // payload.
    node->directorAt(0).switchToRaw();
    ASSERT_TRUE(eventually([&] { return stream->echoed(); }, 60000));
    EXPECT_TRUE(stream->written.load());
    // While raw, no ok, error or other event has been noted.
    EXPECT_EQ("", stream->events());

    // Closing the link yields disconnect and then finish, with no ok in between.
    node->directorAt(0).stop(); // the link closes
    ASSERT_TRUE(eventually([&] { return stream->events() == "disconnect finish"; }, 20000))
        << stream->events();
}

// After initKRAFunctionalityAgent, the kit's getProgManagement gives an agent bound to the given
// node, and null for a null node. The unique_ptr takes ownership of the result.
TEST(ProgManagementRegistryTest, RemoteNodesGetTheProxy)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        initKRAFunctionalityAgent();
        std::unique_ptr<KRAProgManagement> made(kit.getProgManagement(node.get()));
        KRAProgManagementAgent* progm = dynamic_cast<KRAProgManagementAgent*>(made.get());
        ASSERT_NE(nullptr, progm);
        EXPECT_EQ(node.get(), progm->node());
        EXPECT_EQ(nullptr, kit.getProgManagement(nullptr));
    });
}
