// A download stream cut at fuzzed points, fed to the download parser with
// records kept in memory, and the same bytes fed to the raw read of file
// transfer, each as a connection offers them (the bytes left unused first,
// then the next piece). Invariant: however the stream is cut, each parser
// saves the same bytes, consumes the same count and ends with the same
// result as when it gets the stream in one piece.
//
// Input: byte 0: the number of download files (1 to 4, low bits) and, for
// the read, the count asked (byte 0 itself, at least 1); byte 1: the number
// of cuts (up to 15); then two bytes per cut (big-endian offsets); the rest
// is the stream.
#include "FuzzSupport.h"
#include "lib/clients-content/FileStreamTestSupport.h"
#include "lib/clients-content/KRAFileTransferAnswers.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

using kfuzz::check;

struct DownloadRun {
    FeedResult fed;
    std::vector<std::string> saved;
    std::vector<int> starts;
    std::vector<int> finishes;
};

DownloadRun download(size_t files, const std::string& stream, const std::vector<size_t>& cuts)
{
    MemoryDownloads records(files);
    KRADownloadParser parser(&records.pointers, 1);
    DownloadRun run;
    run.fed = feedStream(parser, stream, cuts);
    run.saved = records.saved();
    for (const auto& record : records.records) {
        run.starts.push_back(record->starts);
        run.finishes.push_back(record->finishes);
    }
    return run;
}

// The read parser learns the announced count from its answer; without a
// connection it stops there, ready for the raw bytes.
std::pair<FeedResult, std::string> readRaw(int announced, const std::string& stream,
                                           const std::vector<size_t>& cuts)
{
    std::string out;
    KRAReadFileParser parser(&out, announced);
    KRAMessage* answer = KRAMsgFactory::createNew();
    check(answer && answer->create("packet") == 0, "no answer message");
    {
        KRAMessageIteratorPtr at(answer->newIterator());
        check(at->newChild("data", std::string()) == 0 && at->newChild("read", std::string()) == 0,
              "answer not built");
        at->putValue(announced, std::string("size"));
        at->seek("/");
        at->seek("data");
        parser.parse(nullptr, at.get());
    }
    answer->destroy();
    FeedResult fed = feedStream(parser, stream, cuts);
    return {fed, out};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 20))
        return 0;
    size_t files = (data[0] & 3) + 1;
    int announced = std::max<int>(1, data[0]);
    size_t cutCount = data[1] & 15;
    size_t at = 2;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount && at + 1 < size; ++i, at += 2)
        cuts.push_back((size_t(data[at]) << 8) | data[at + 1]);
    std::sort(cuts.begin(), cuts.end());
    const char* chars = reinterpret_cast<const char*>(data);
    std::string stream(chars + std::min(at, size), chars + size);

    DownloadRun whole = download(files, stream, {});
    DownloadRun split = download(files, stream, cuts);
    check(split.fed.result == whole.fed.result, "download result depends on the cuts");
    check(split.fed.used == whole.fed.used, "download used count depends on the cuts");
    check(split.saved == whole.saved, "download bytes depend on the cuts");
    check(split.starts == whole.starts && split.finishes == whole.finishes,
          "download file calls depend on the cuts");
    for (size_t i = 0; i < files; ++i)
        check(whole.starts[i] <= 1 && whole.finishes[i] <= whole.starts[i], "a file started twice");

    auto readWhole = readRaw(announced, stream, {});
    auto readSplit = readRaw(announced, stream, cuts);
    check(readSplit.first.result == readWhole.first.result, "read result depends on the cuts");
    check(readSplit.first.used == readWhole.first.used, "read used count depends on the cuts");
    check(readSplit.second == readWhole.second, "read bytes depend on the cuts");
    check(readWhole.second.size() <= size_t(announced), "read more than announced");
    return 0;
}
