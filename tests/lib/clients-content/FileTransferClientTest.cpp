// The file transfer client: the commands it sends, its refusals, and its
// answer parsers, the raw read taking exactly the announced bytes.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/clients-content/ContentTestSupport.h"
#include "support/TestSupport.h"

#include "lib/clients-content/KRAFileTransferAgent.h"
#include "lib/clients-content/KRAFileTransferAnswers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

class FileTransferTest : public ClientFixture<KRAFileTransferAgent> {
protected:
    KRAFileTransferAgent& transfer = client;
};

// Runs parser (a temporary or one kept for later calls) over the answer
// data{tree}, the cursor on data.
template <class P>
int parseData(const std::string& tree, P&& parser)
{
    OwnedMessage reply = treeMessage("data{" + tree + "}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    EXPECT_EQ(0, cursor->seek("data"));
    return parser.parse(nullptr, cursor.get());
}

} // namespace

TEST_F(FileTransferTest, SizeAskedWithoutOperatorElement)
{
    node->script().set("file_transfer", "get_size",
                       DirectorAnswer::reply("data{get_size{size=10}}"));
    int size = -1;
    ASSERT_EQ(0, transfer.getFileSize("a b", &size));
    EXPECT_EQ(10, size);
    EXPECT_EQ("file_transfer", lastSent().target);
    EXPECT_EQ("data{get_size{path=a b}}", lastSent().data);

    node->script().set("file_transfer", "get_size", DirectorAnswer::reply("data{get_size}"));
    EXPECT_EQ(-1, transfer.getFileSize("a", &size));
    EXPECT_EQ(10, size);
    // A synchronous call whose answer is broken fails with the broken code.
    EXPECT_EQ(-5, transfer.getLastError().code);
    EXPECT_EQ("Can't parse kragent message", transfer.getLastError().message);
}

// Raw bytes need an asynchronous connection: without a handler, and with
// missing pointers, nothing is sent and no handler stays pending.
TEST_F(FileTransferTest, RefusedCallsSendNothing)
{
    std::string data;
    char bytes[1] = {'x'};
    int written = 0;
    EXPECT_EQ(-1, transfer.readFile("a", 3, &data));
    EXPECT_EQ(-6, transfer.getLastError().code);
    EXPECT_EQ(-1, transfer.writeFile("a", 0, 1, bytes, &written));
    EXPECT_EQ(-6, transfer.getLastError().code);

    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy(); // the reference each call hands over
    EXPECT_EQ(-1, transfer.async(handler.get(), nullptr)->writeFile("a", 0, 1, bytes, nullptr));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    handler->copy();
    EXPECT_EQ(-1, transfer.async(handler.get(), nullptr)->writeFile("a", 0, 1, nullptr, &written));
    EXPECT_EQ(-1, transfer.readFile("a", 3, &data));
    EXPECT_EQ(0u, sentCount());
}

TEST(FileTransferCommandsTest, PacketsAndOffsets)
{
    auto state = std::make_shared<CaptureState>();
    KRAFileTransferAgent transfer(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    // async below hands over one reference per call.
    std::string data = "x";
    int written = -1;
    char bytes[1] = {'b'};
    auto async = [&]() {
        handler->copy();
        return transfer.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    };
    ASSERT_EQ(0, async()->readFile("r", 100, &data));
    ASSERT_EQ(0, async()->writeFile("w", 5, 0, bytes, &written));
    ASSERT_EQ(0, async()->writeFile("w", 1LL << 31, 0, bytes, &written));
    ASSERT_EQ(3u, state->size());
    struct Row {
        const char* path;
        int offset32; // -1: a 64-bit value
        long long offset;
    } rows[] = {{"data/read", 0, 0}, {"data/write", 5, 5}, {"data/write", -1, 1LL << 31}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        KRAMessageIteratorPtr it(state->packets[i].message->newIterator());
        ASSERT_EQ(0, it->seek(rows[i].path));
        std::string path;
        EXPECT_EQ(0, it->getValue(&path, idOf("path")));
        int offset = -1;
        long long wide = -1;
        EXPECT_EQ(rows[i].offset32 >= 0 ? 0 : -1, it->getValue(&offset, idOf("offset")));
        if (rows[i].offset32 >= 0) {
            EXPECT_EQ(rows[i].offset32, offset);
        }
        EXPECT_EQ(0, it->getValueLongLong(&wide, idOf("offset")));
        EXPECT_EQ(rows[i].offset, wide);
    }
    EXPECT_EQ("file_transfer", std::string(state->packets[0].message->getTarget()));
    for (size_t i = 0; i < 3; ++i)
        replyTo(*state, i, "data{error{code=1,message=m}}");
}

TEST(FileTransferAnswersTest, ReadTakesExactlyTheAnnouncedBytes)
{
    struct Row {
        const char* name;
        std::string tree;
    } broken[] = {{"no read", "ok"},
                  {"no size", "read"},
                  {"size 0", "read{size=0}"},
                  {"more than asked", "read{size=4}"},
                  {"error inside", "read{error{code=1}}"}};
    for (const Row& row : broken) {
        SCOPED_TRACE(row.name);
        std::string out = "x";
        EXPECT_EQ(-1, parseData(row.tree, KRAReadFileParser(&out, 3)));
        EXPECT_EQ("x", out);
    }

    // "abc" then the next message, split at every point.
    const std::string stream = "abcNEXT";
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        std::string out = "x";
        KRAReadFileParser parser(&out, 100);
        // No connection here: the raw read cannot start, the count is kept.
        EXPECT_EQ(-1, parseData("read{size=3}", parser));
        std::string first = stream.substr(0, split), second = stream.substr(split);
        int used = -1;
        int result = parser.readFinished(nullptr, &first[0], static_cast<int>(first.size()), &used);
        size_t taken = static_cast<size_t>(used);
        EXPECT_EQ(std::min<size_t>(split, 3), taken);
        if (split < 3) {
            EXPECT_EQ(KRARequestComplexAnswer::kMore, result);
            result =
                parser.readFinished(nullptr, &second[0], static_cast<int>(second.size()), &used);
            taken = static_cast<size_t>(used);
            EXPECT_EQ(3 - split, taken);
        }
        EXPECT_EQ(0, result);
        EXPECT_EQ("xabc", out);
    }
}

TEST(FileTransferAnswersTest, SizeAndWriteAnswers)
{
    int value = 7;
    EXPECT_EQ(0, parseData("get_size{size=10}", KRAGetFileSizeParser(&value)));
    EXPECT_EQ(10, value);
    EXPECT_EQ(-1, parseData("size=4", KRAGetFileSizeParser(&value)));
    char bytes[2] = {'a', 'b'};
    EXPECT_EQ(0, parseData("write{size=2}", KRAWriteFileParser(bytes, &value, 2)));
    EXPECT_EQ(2, value);
    EXPECT_EQ(-1, parseData("write", KRAWriteFileParser(bytes, &value, 2)));
    EXPECT_EQ(-1, parseData("ok", KRAWriteFileParser(bytes, &value, 2)));

    // An empty write starts no raw write; the bytes go once, on the first
    // completion only.
    KRAWriteFileParser empty(bytes, &value, 0);
    EXPECT_EQ(0, empty.writeFinished(nullptr));
    KRAWriteFileParser twice(bytes, &value, 2);
    EXPECT_EQ(-1, twice.writeFinished(nullptr));
    EXPECT_EQ(0, twice.writeFinished(nullptr));
}

// Raw bytes over the node's real connection, the director serving files.
class FileTransferStreamTest : public FileTransferTest {
protected:
    // Runs call with a fresh handler; its events once it finished.
    std::string run(const std::function<int()>& call)
    {
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        transfer.async(handler.get(), nullptr);
        if (call() != 0)
            return "not sent";
        eventually([&] { return handler->joined().find("finish") != std::string::npos; }, 3000);
        return handler->joined();
    }
    void serve(std::vector<size_t> splits = {}, const std::string& next = std::string())
    {
        node->script().serveFiles({dir.path(), splits, next});
    }

    kratest::TempDir dir;
};

TEST_F(FileTransferStreamTest, ReadAppendsExactlyTheAnnouncedBytes)
{
    ASSERT_TRUE(kratest::writeFile(dir.file("a b"), "abc"));
    // The answer and the bytes in one write, cut at points from inside the
    // answer to inside the bytes, and with the next message in the same write.
    std::vector<std::pair<std::vector<size_t>, std::string>> rows = {
        {{}, ""}, {{1000000}, ""}, {{}, "data{vem{ok}}"}, {{5, 90}, "data{vem{ok}}"}};
    for (size_t cut = 1; cut < 120; cut += 7)
        rows.push_back({{cut, cut + 1}, ""});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first.empty() ? 0 : row.first[0]);
        serve(row.first, row.second);
        std::string out = "x";
        EXPECT_EQ("start ok finish", run([&] { return transfer.readFile("a b", 100, &out); }));
        EXPECT_EQ("xabc", out);
        // Framing goes on after the bytes on the same link.
        int size = -1;
        EXPECT_EQ(0, transfer.getFileSize("a b", &size));
        EXPECT_EQ(3, size);
    }
}

// Bytes far beyond the connection's read buffer and the director's chunks,
// with a pattern that shows any byte lost, doubled or moved.
TEST_F(FileTransferStreamTest, LargeReadAndWriteAreByteExact)
{
    std::string content(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    ASSERT_TRUE(kratest::writeFile(dir.file("big"), content));
    serve({}, "data{vem{ok}}");
    std::string out = "x";
    int asked = static_cast<int>(content.size()) + 10;
    EXPECT_EQ("start ok finish", run([&] { return transfer.readFile("big", asked, &out); }));
    EXPECT_TRUE(out == "x" + content) << "read " << out.size() << " bytes";
    int size = -1;
    EXPECT_EQ(0, transfer.getFileSize("big", &size));
    EXPECT_EQ(static_cast<int>(content.size()), size);

    int written = -1;
    EXPECT_EQ("start ok finish", run([&] {
                  return transfer.writeFile("copy", 0, static_cast<int>(content.size()),
                                            &content[0], &written);
              }));
    EXPECT_EQ(static_cast<int>(content.size()), written);
    EXPECT_TRUE(kratest::readFile(dir.file("copy")) == content);
}

TEST_F(FileTransferStreamTest, WriteSendsTheBytesOnce)
{
    serve();
    char bytes[] = "hello";
    int written = -1;
    EXPECT_EQ("start ok finish",
              run([&] { return transfer.writeFile("w", 0, 5, bytes, &written); }));
    EXPECT_EQ(5, written);
    EXPECT_EQ("start ok finish",
              run([&] { return transfer.writeFile("w", 5, 0, bytes, &written); }));
    EXPECT_EQ(0, written);
    EXPECT_EQ("hello", kratest::readFile(dir.file("w")));
}
