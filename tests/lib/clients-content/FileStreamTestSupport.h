// Helpers of the stream tests: framed download streams, download records
// kept in memory, and a stream fed to a parser the way a connection does.
#pragma once

#include "lib/clients-content/KRAFileDownloadInfo.h"
#include "lib/clients-content/KRAFileStreamAnswers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kralibtest {

// Each file as a 4-byte big-endian length and its bytes.
inline std::string frameFiles(const std::vector<std::string>& files)
{
    std::string out;
    for (const std::string& file : files) {
        uint32_t length = static_cast<uint32_t>(file.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((length >> shift) & 0xFF);
        out += file;
    }
    return out;
}

struct MemoryDownload : KRAFileDownloadInfo {
    int saveBuffer(const char* data, int len) override
    {
        content.append(data, static_cast<size_t>(len));
        return 0;
    }
    int start() override
    {
        ++starts;
        return 0;
    }
    void finish() override { ++finishes; }

    std::string content;
    int starts = 0;
    int finishes = 0;
};

// count records and the vector of pointers a download takes.
struct MemoryDownloads {
    explicit MemoryDownloads(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            records.emplace_back(new MemoryDownload);
            pointers.push_back(records.back().get());
        }
    }
    std::vector<std::string> saved() const
    {
        std::vector<std::string> out;
        for (const auto& record : records)
            out.push_back(record->content);
        return out;
    }

    std::vector<std::unique_ptr<MemoryDownload>> records;
    std::vector<KRAFileDownloadInfo*> pointers;
};

struct FeedResult {
    int result = KRARequestComplexAnswer::kMore;
    size_t used = 0;
};

// Offers stream to parser in pieces ending at cuts, as a connection does:
// each call sees the bytes left unused before followed by the next piece.
// Stops at the first result other than kMore.
template <class Parser>
FeedResult feedStream(Parser& parser, const std::string& stream, const std::vector<size_t>& cuts)
{
    FeedResult fed;
    std::vector<size_t> ends(cuts);
    ends.push_back(stream.size());
    std::string pending;
    size_t from = 0;
    for (size_t end : ends) {
        if (end < from || end > stream.size())
            continue;
        pending.append(stream, from, end - from);
        from = end;
        int used = 0;
        fed.result =
            parser.readFinished(nullptr, &pending[0], static_cast<int>(pending.size()), &used);
        fed.used += static_cast<size_t>(used);
        pending.erase(0, static_cast<size_t>(used));
        if (fed.result != KRARequestComplexAnswer::kMore)
            break;
    }
    return fed;
}

inline FeedResult feedDownload(KRADownloadParser& parser, const std::string& stream,
                               const std::vector<size_t>& cuts)
{
    return feedStream(parser, stream, cuts);
}

} // namespace kralibtest
