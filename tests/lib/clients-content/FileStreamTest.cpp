// Upload and download of file content: the stream parsers on their own, and
// whole streams between real local files and the test director.
#include "lib/clients-content/ContentTestSupport.h"
#include "lib/clients-content/FileStreamTestSupport.h"

#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/clients-content/KRADownloadToFile.h"
#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAFileStreamAnswers.h"
#include "lib/clients-content/KRAUploadFromFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>

using namespace kralibtest;

namespace {

// Records the percent of every progress report besides the events.
class PercentHandler : public RecordingHandler {
public:
    void handleProgress(const KRARequestProgressData& data) override
    {
        {
            // Progress reports and reads of the list go through the same mutex, because the
            // request runs asynchronously while the test polls.
            std::lock_guard<std::mutex> guard(m_percentLock);
            m_percents.push_back(data.percent);
        }
        RecordingHandler::handleProgress(data);
    }
    std::vector<int> percents()
    {
        std::lock_guard<std::mutex> guard(m_percentLock);
        return m_percents;
    }

private:
    std::mutex m_percentLock;
    std::vector<int> m_percents;
};

// Bytes of a given length that differ from one position to the next.
std::string pattern(size_t length)
{
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

class FileStreamTest : public ::testing::Test {
protected:
    // The agent uses veid 7, which the expected download header shows as veid=7. The ok answer for
    // mkdir lets tests send a plain command after a stream.
    FileStreamTest() : node(new TestHWNode("")), filem(node.get(), 7, "/", false)
    {
        handler = new PercentHandler;
        node->script().set("filem", "mkdir", ContentAnswers::ok("filem"));
    }
    // The handler is released through destroy(), the same way renewHandler drops it.
    ~FileStreamTest() override { handler->destroy(); }

    // A handler with no events yet for the next stream.
    void renewHandler()
    {
        handler->destroy();
        handler = new PercentHandler;
    }

    // Sends call asynchronously with handler; its events once finished.
    std::string run(const std::function<int()>& call)
    {
        handler->copy();
        // The handler has to be registered with async before the call, so that the request's
        // events reach it.
        filem.async(handler, nullptr);
        // When the call itself fails, the result is "not sent" and nothing is awaited.
        if (call() != 0)
            return "not sent";
        // The test waits up to 10000 for a "finish" event, then returns every recorded event
        // joined into one string.
        eventually([&] { return handler->joined().find("finish") != std::string::npos; }, 10000);
        return handler->joined();
    }
    std::string upload(std::vector<KRAFileUploadInfo*> files)
    {
        // The lambda captures files by reference, which is safe because run calls it before upload
        // returns.
        return run([&] { return filem.upload(&files); });
    }
    std::string download(std::vector<KRAFileDownloadInfo*> files)
    {
        return run([&] { return filem.download(&files); });
    }
    void serveDownload(const std::string& stream, std::vector<size_t> splits = {})
    {
        DirectorScript::StreamServing serving;
        // The director serves this byte stream for a download, cut into pieces at the offsets in
        // splits.
        serving.download = std::make_shared<const std::string>(stream);
        serving.splits = std::move(splits);
        node->script().serveStreams(serving);
    }
    // After hookAfter bytes of an upload have been served, the director runs hook. This is how
    // tests change a local file in the middle of a stream.
    void serveUpload(size_t hookAfter = 0, std::function<void()> hook = nullptr)
    {
        DirectorScript::StreamServing serving;
        serving.hookAfter = hookAfter;
        serving.hook = std::move(hook);
        node->script().serveStreams(serving);
    }
    FakeDirector::Packet lastSent()
    {
        std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
        return packets.empty() ? FakeDirector::Packet() : packets.back();
    }

    kratest::TempDir dir;
    Ref<TestHWNode> node;
    KRAFileManagerAgent filem;
    PercentHandler* handler;
};

// This error follows each failure on the local side and comes right before "finish".
const std::string kBroken = "error:-5:Can't parse kragent message";

} // namespace

// ---- the parsers on their own ----

TEST(FileStreamParserTest, DownloadStreamCutAnywhere)
{
    // Each file takes 4 framing bytes ahead of its content, as the used counts show. Two files of
    // 2 and 0 bytes use 4+2+4+0 = 10, and a cut at 9 falls inside the second length.
    const std::string twoFiles = frameFiles({"ab", ""});
    struct Case {
        const char* name;
        std::string stream;
        std::vector<size_t> cuts;
        size_t files;
        int result;
        size_t used;
        std::vector<std::string> saved;
    } cases[] = {
        {"2 and 0 bytes in one buffer", twoFiles, {}, 2, 0, 10, {"ab", ""}},
        {"length split 1 + 3", twoFiles, {1}, 2, 0, 10, {"ab", ""}},
        {"length split 3 + 1 of the empty file", twoFiles, {9}, 2, 0, 10, {"ab", ""}},
        {"ends inside the next length",
         frameFiles({pattern(997)}) + std::string(2, '\0'),
         {},
         2,
         KRARequestComplexAnswer::kMore,
         1001,
         {pattern(997), ""}},
        {"bytes after the last file", twoFiles + "NEXT", {3, 6}, 2, 0, 10, {"ab", ""}},
        {"one byte at a time",
         frameFiles({"xyz", "", "q"}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         3,
         0,
         16,
         {"xyz", "", "q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDownloads files(c.files);
        KRADownloadParser parser(&files.pointers, 7);
        FeedResult fed = feedDownload(parser, c.stream, c.cuts);
        EXPECT_EQ(c.result, fed.result);
        EXPECT_EQ(c.used, fed.used);
        EXPECT_EQ(c.saved, files.saved());
        for (size_t i = 0; i < c.saved.size(); ++i) {
            // Each finished file is closed exactly once. In the kMore case the last record was
            // opened but not finished, so it shows 0 finishes.
            bool done = c.result == 0 || i + 1 < c.saved.size();
            EXPECT_EQ(done ? 1 : 0, files.records[i]->finishes) << i;
        }
    }
}

TEST(FileStreamParserTest, Percents)
{
    EXPECT_EQ(0, KRAUploadParser::percent(0, 0));
    EXPECT_EQ(50, KRAUploadParser::percent(25, 50));
    // The percent is truncated, not rounded: 65536 of 100000 gives 65. 1 of 3 gives 33, and
    // 4294967000 of 4294967295 gives 99.
    EXPECT_EQ(65, KRAUploadParser::percent(65536, 100000));
    // 64-bit arithmetic: no overflow on sizes beyond 2^31.
    EXPECT_EQ(50, KRAUploadParser::percent(1LL << 40, 1LL << 41));
    EXPECT_EQ(0, KRADownloadParser::percent(0, 0));
    EXPECT_EQ(33, KRADownloadParser::percent(1, 3));
    EXPECT_EQ(99, KRADownloadParser::percent(4294967000u, 4294967295u));
}

// ---- refusals and packets ----

TEST_F(FileStreamTest, RefusedStreamsSendNothing)
{
    std::vector<KRAFileUploadInfo*> none;
    KRAFileUploadInfo one;
    std::vector<KRAFileUploadInfo*> uploads = {&one};
    std::vector<KRAFileDownloadInfo*> downloads = {nullptr};
    const std::string refused = "start error:-6:Invalid parameters was specified finish";
    // A null list, an empty list and a list holding a null entry are each refused with -1. The
    // pending handler still gets start, error -6 and finish.
    EXPECT_EQ(refused, run([&] { return filem.upload(nullptr) == -1 ? 0 : 1; }));
    renewHandler();
    EXPECT_EQ(refused, run([&] { return filem.upload(&none) == -1 ? 0 : 1; }));
    renewHandler();
    EXPECT_EQ(refused, run([&] { return filem.download(&downloads) == -1 ? 0 : 1; }));
    // Without a pending handler: nothing is left pending for the next call.
    EXPECT_EQ(-1, filem.upload(&uploads));
    EXPECT_EQ(-6, filem.getLastError().code);
    EXPECT_EQ(0, filem.mkdir({"d"}, 0755, false));
    EXPECT_EQ("mkdir", lastSent().command);
    EXPECT_EQ(1u, node->directorAt(0).packets().size());
}

TEST_F(FileStreamTest, DownloadEntriesAsSent)
{
    serveDownload(frameFiles({"", ""}));
    KRADownloadToFile whole("/r/a", dir.file("a"), nullptr);
    KRADownloadToFile part("/r/b", dir.file("b"), nullptr);
    // The partial download sends offset=5,size=10 in its file entry, while the whole-file entry
    // carries only the path.
    part.offset = 5;
    part.size = 10;
    EXPECT_EQ("start progress:starting ok finish", download({&whole, &part}));
    EXPECT_EQ("data{filem{download{veid=7,cwd,cred{uid=0,gid=0,umask=0},file{path},"
              "file{path,offset=5,size=10}}}}",
              std::regex_replace(lastSent().data, std::regex("(cwd|path)=[A-Za-z0-9+/]*=*"), "$1"));
}

// ---- uploads ----

TEST_F(FileStreamTest, UploadsSendExactlyTheFiles)
{
    serveUpload();
    // The rows are an empty file, a 1-byte file, 5 MiB plus 3 bytes, and a pair of files of 3 and
    // 0 bytes.
    const std::vector<std::vector<size_t>> rows = {{0}, {1}, {5 * 1024 * 1024 + 3}, {3, 0}};
    for (const std::vector<size_t>& sizes : rows) {
        SCOPED_TRACE(sizes[0]);
        std::vector<std::string> contents;
        std::vector<std::unique_ptr<KRAUploadFromFile>> owned;
        std::vector<KRAFileUploadInfo*> files;
        for (size_t i = 0; i < sizes.size(); ++i) {
            contents.push_back(pattern(sizes[i]));
            // The spaces in the local names check that paths with spaces are opened as given.
            std::string path = dir.file(" up " + std::to_string(i) + " ");
            ASSERT_TRUE(kratest::writeFile(path, contents.back()));
            owned.emplace_back(
                new KRAUploadFromFile(path, "/r/" + std::to_string(i), 0640, handler));
            files.push_back(owned.back().get());
        }
        std::string events = upload(files);
        EXPECT_EQ(0u, events.find("start progress:starting")) << events;
        EXPECT_NE(std::string::npos, events.find(" ok finish")) << events;
        EXPECT_EQ(contents, node->script().uploaded());
        for (const auto& file : owned)
            EXPECT_EQ(file->size, file->sent);
        renewHandler();
    }
    // The last row's files were made with mode 0640, which the packet carries as mode=416.
    EXPECT_NE(std::string::npos, lastSent().data.find("size=3,mode=416}")) << lastSent().data;
    EXPECT_NE(std::string::npos, lastSent().data.find("size=0,mode=416}"));
}

TEST_F(FileStreamTest, UploadChunksAndPercents)
{
    serveUpload();
    ASSERT_TRUE(kratest::writeFile(dir.file("big"), pattern(100000)));
    KRAUploadFromFile file(dir.file("big"), "/r/big", 0644, handler);
    // 100000 bytes arrive in two chunks, one progress event each. Their percents are 0 and 65,
    // after the 0 of the starting report.
    EXPECT_EQ("start progress:starting progress:/r/big progress:/r/big ok finish", upload({&file}));
    EXPECT_EQ((std::vector<int>{0, 0, 65}), handler->percents());
    EXPECT_EQ(std::vector<std::string>{pattern(100000)}, node->script().uploaded());
}

// A caller's own record whose buffer holds all its bytes: sent unchanged,
// without asking the record for a chunk (the base's fillBuffer fails).
TEST_F(FileStreamTest, PrefilledRecordSentUnchanged)
{
    serveUpload();
    char bytes[] = "prefilled";
    KRAFileUploadInfo file;
    file.remotePath = "/r/p";
    file.size = 9;
    file.fromStart = false;
    file.buffer = bytes;
    file.bytesInBuffer = 9;
    EXPECT_EQ("start progress:starting progress:/r/p ok finish", upload({&file}));
    EXPECT_EQ(std::vector<std::string>{"prefilled"}, node->script().uploaded());
    // This record sets no mode, and the packet carries offset=0 and mode=511 for it.
    EXPECT_NE(std::string::npos, lastSent().data.find("size=9,offset=0,mode=511}"));
}

TEST_F(FileStreamTest, FileCutWhileUploadingBreaksAndClosesTheLink)
{
    const std::string path = dir.file("shrinks");
    ASSERT_TRUE(kratest::writeFile(path, pattern(5 * 1024 * 1024)));
    // After 65536 bytes are served, the hook cuts the 5 MiB file down to those 65536 bytes, so the
    // next read finds no data where the announced size expects it.
    serveUpload(65536, [&] { ASSERT_EQ(0, ::truncate(path.c_str(), 65536)); });
    KRAUploadFromFile file(path, "/r/s", 0644, handler);
    std::string events = upload({&file});
    // The error text is matched verbatim, including the local path.
    EXPECT_NE(std::string::npos,
              events.find("error:-1102:Unxpected end of file while reading from local file " +
                          path + ":"))
        << events;
    EXPECT_NE(std::string::npos, events.find(kBroken + " finish"));
    // After the error the link is closed, and the test waits for the loop thread to see it as
    // disconnected.
    EXPECT_TRUE(node->directorAt(0).waitForClose());
    // The loop thread sees the closed link before the node opens another.
    EXPECT_TRUE(eventually([&] { return !node->pipeAt(0)->isConnected(); }));

    // The next request goes out on a new link.
    size_t links = node->pipeCount();
    serveUpload();
    ASSERT_TRUE(kratest::writeFile(dir.file("small"), "abc"));
    renewHandler();
    KRAUploadFromFile small(dir.file("small"), "/r/small", 0644, handler);
    EXPECT_NE(std::string::npos, upload({&small}).find("ok finish"));
    // The next request opens exactly one new pipe.
    EXPECT_EQ(links + 1, node->pipeCount());
    EXPECT_EQ(std::vector<std::string>{"abc"}, node->script().uploaded());
}

TEST_F(FileStreamTest, FileGrowingWhileUploadingSendsItsAnnouncedSize)
{
    const std::string path = dir.file("grows");
    const std::string content = pattern(300000);
    ASSERT_TRUE(kratest::writeFile(path, content));
    // After the first 65536 bytes, the hook appends 5000 bytes. The upload still sends only the
    // 300000 bytes the file held when it was announced.
    serveUpload(65536, [&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(5000, ::write(fd, pattern(5000).data(), 5000));
        ::close(fd);
    });
    KRAUploadFromFile file(path, "/r/g", 0644, handler);
    EXPECT_NE(std::string::npos, upload({&file}).find(" ok finish"));
    EXPECT_EQ(std::vector<std::string>{content}, node->script().uploaded());
}

// ---- downloads ----

TEST_F(FileStreamTest, DownloadsWriteExactlyTheFiles)
{
    const std::string big = pattern(200000);
    // The director cuts the stream at bytes 1, 3, 7 and 100, which fall inside lengths and content
    // alike.
    serveDownload(frameFiles({"ab", "", big}), {1, 3, 7, 100});
    ASSERT_TRUE(kratest::writeFile(dir.file(" longer "), "a much longer old content"));
    KRADownloadToFile first("/r/a", dir.file(" longer "), handler);
    KRADownloadToFile empty("/r/e", dir.file(" new "), handler);
    KRADownloadToFile third("/r/b", dir.file("big"), handler);
    // The new file is created under umask 027, and the check below expects it to get mode 0640.
    // The old umask is restored right after the stream.
    mode_t old = ::umask(027);
    std::string events = download({&first, &empty, &third});
    ::umask(old);
    EXPECT_EQ(0u, events.find("start progress:starting")) << events;
    EXPECT_NE(std::string::npos, events.find(" ok finish")) << events;
    // The longer existing file is truncated to the 2 downloaded bytes.
    EXPECT_EQ("ab", kratest::readFile(dir.file(" longer ")));
    EXPECT_EQ("", kratest::readFile(dir.file(" new ")));
    EXPECT_EQ(big, kratest::readFile(dir.file("big")));
    struct stat info;
    ASSERT_EQ(0, ::stat(dir.file(" new ").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777u);

    // Without an answer after the stream the request completes with it, and
    // the link carries the next command.
    DirectorScript::StreamServing silent;
    silent.download = std::make_shared<const std::string>(frameFiles({"xy"}));
    silent.answer = false;
    node->script().serveStreams(silent);
    renewHandler();
    KRADownloadToFile again("/r/a", dir.file("again"), handler);
    EXPECT_EQ("start progress:starting ok finish", download({&again}));
    EXPECT_EQ("xy", kratest::readFile(dir.file("again")));
    EXPECT_EQ(0, filem.mkdir({"d"}, 0755, false));
    EXPECT_EQ(1u, node->pipeCount());
}

TEST_F(FileStreamTest, ExistingTargetKeptWithoutOverwrite)
{
    serveDownload(frameFiles({"new"}));
    ASSERT_TRUE(kratest::writeFile(dir.file("kept"), "old"));
    KRADownloadToFile file("/r/a", dir.file("kept"), handler);
    // Because overwrite is off, an existing file fails with -1104 naming it, and its old content
    // stays.
    file.overwrite = false;
    EXPECT_EQ("start progress:starting error:-1104:Local file exists " + dir.file("kept") + " " +
                  kBroken + " finish",
              download({&file}));
    EXPECT_EQ("old", kratest::readFile(dir.file("kept")));
}

// Each bad local path fails with -1101 naming it, and nothing is written
// outside the named file.
TEST_F(FileStreamTest, BadLocalPaths)
{
    const std::string target = dir.file("target");
    ASSERT_TRUE(kratest::writeFile(target, "target"));
    // The cases cover a symlink to an existing file, a FIFO, a directory and a path under a
    // missing directory.
    ASSERT_EQ(0, ::symlink(target.c_str(), dir.file("link").c_str()));
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0644));
    ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0755));
    struct Case {
        std::string path;
        bool uploadRefused;
        const char* uploadText;
        const char* downloadText;
    } cases[] = {
        {dir.file("missing/x"), true, "No such file or directory", "No such file or directory"},
        {dir.file("sub"), true, "Is a directory", "Is a directory"},
        {dir.file("link"), false, "", "Too many levels of symbolic links"},
        {dir.file("fifo"), true, "Invalid argument", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string prefix = "Can't open local file " + c.path + ":";
        serveUpload();
        renewHandler();
        KRAUploadFromFile up(c.path, "/r/u", 0644, handler);
        // A refused upload reports -1101 twice: once when the record is made and again when the
        // stream starts.
        if (c.uploadRefused) {
            // Reported once when made, and again when the stream starts it.
            std::string error = "error:-1101:" + prefix + c.uploadText;
            EXPECT_EQ(error + " start " + error + " " + kBroken + " finish", upload({&up}));
        } else {
            EXPECT_NE(std::string::npos, upload({&up}).find(" ok finish"));
            EXPECT_EQ(std::vector<std::string>{"target"}, node->script().uploaded());
        }
        // The FIFO has no download case.
        if (!c.downloadText)
            continue;
        serveDownload(frameFiles({"evil"}));
        renewHandler();
        KRADownloadToFile down("/r/d", c.path, handler);
        EXPECT_EQ("start progress:starting error:-1101:" + prefix + c.downloadText + " " + kBroken +
                      " finish",
                  download({&down}));
    }
    // After every case, the symlink's target still holds its original content.
    EXPECT_EQ("target", kratest::readFile(target));
}
