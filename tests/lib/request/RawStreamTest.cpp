// A raw byte stream through a real pipe: the parser switches the request's
// connection to raw mode, writes 1 MiB when the peer has switched too, and
// reads the echo until every byte came back.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"

#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRAIOPipe.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAProtocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

using namespace kralibtest;

namespace {

const int kTotal = 1 << 20;

// Raw mode is armed once both the reply was parsed and the packet's own
// write-finished event went by (that event reaches the context on the loop
// thread and may come after the reply); then the peer's switch starts the
// write, and the end of the write starts the read.
class EchoParser : public KRARequestComplexAnswer {
public:
    explicit EchoParser(std::promise<void>& armed) : m_data(kTotal, 'r'), m_armed(armed) {}
    int parse(KRARequestContext* context, KRAMessageIterator*) override
    {
        if (!m_parsed) {
            m_parsed = true;
            if (m_packetLeft && !arm(context))
                return -1;
        }
        return kMore;
    }
    int writeFinished(KRARequestContext* context) override
    {
        if (!context->isRawMode()) {
            m_packetLeft = true;
            return m_parsed && !arm(context) ? -1 : 0;
        }
        if (++m_writes == 1)
            return context->rawWrite(m_data.data(), kTotal) == 0 ? 0 : -1;
        return context->readData() == 0 ? 0 : -1;
    }
    int readFinished(KRARequestContext*, char*, int len, int* used) override
    {
        *used = len;
        m_read += len;
        return m_read < kTotal ? kMore : 0;
    }

private:
    bool arm(KRARequestContext* context)
    {
        if (context->startRawMode() != 0)
            return false;
        m_armed.set_value(); // the peer may switch now
        return true;
    }

    std::vector<char> m_data;
    std::promise<void>& m_armed;
    bool m_parsed = false;
    bool m_packetLeft = false;
    int m_writes = 0;
    int m_read = 0;
};

// Reads exactly len bytes from fd.
bool readExactly(int fd, char* out, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, out + got, len - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

bool writeExactly(int fd, const char* data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Answers the request, switches to raw bytes once the client armed raw mode
// (a switch that comes earlier is a reply like any other), and echoes kTotal
// bytes.
void servePeer(KRAIOPipe* peer, int fd, std::future<void> armed)
{
    KRAMessage* request = nullptr;
    if (peer->readMessage(request) != 0)
        return;
    std::string id;
    request->getID(&id);
    request->destroy();
    for (const char* tree : {"data{vem{ok}}", "data{switch_to_raw}"}) {
        KRAMessage* reply = TreeBuilder::packet(tree);
        reply->setVersion(KRA_PROTOCOL_VERSION);
        reply->setID(id);
        if (peer->writeMessage(reply) != 0)
            return;
        if (armed.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return;
    }
    std::vector<char> bytes(kTotal);
    if (readExactly(fd, bytes.data(), bytes.size()))
        writeExactly(fd, bytes.data(), bytes.size());
}

} // namespace

TEST(RawStreamTest, ParserWritesAMegabyteAndReadsTheEcho)
{
    int local = -1;
    int remote = -1;
    ASSERT_EQ(0, KRAIOPipe::createPipes(local, remote, true));
    KRAEventLoop* loop = new KRAEventLoop("raw");
    Ref<KRAEventLoopPipe<KRAIOPipe>> pipe(new KRAEventLoopPipe<KRAIOPipe>);
    pipe->attach(local, local);
    pipe->setMessageType(true);
    Ref<KRAIOPipe> peer(new KRAIOPipe);
    peer->attach(remote, remote);
    peer->setMessageType(true);
    ASSERT_EQ(0, KRAIOPipe::setBlocking(remote));
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    std::promise<void> armed;
    std::thread server(servePeer, peer.get(), remote, armed.get_future());
    {
        PingAgent agent(nullptr);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        agent.connect(new KRAAsyncConnection(pipe.get()))->async(handler.get(), nullptr);
        KRAMessageIteratorPtr it(agent.beginCommand("ping"));
        ASSERT_EQ(0, agent.endCommandWithAnswer(new EchoParser(armed)));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handler->events().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ("start ok finish", handler->joined());
    }
    server.join();
    loop->stopLoopThread();
    pipe->close(0);
    loop->destroy();
}
