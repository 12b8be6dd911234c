// Bytes from a director taken as the answer of the file manager or of file
// transfer: listings (nested to any depth) through the listing parser, link
// targets, the stream socket's answer, the size, read, write, upload and
// download answers. Invariants: nothing crashes or leaks, and the listing
// only grows.
//
// Input: byte 0 seeds the list the listing parser starts from (bit 0: one
// record already there); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-content/KRAFileList.h"
#include "lib/clients-content/KRAFileManagerAnswers.h"
#include "lib/clients-content/KRAFileStreamAnswers.h"
#include "lib/clients-content/KRAFileTransferAnswers.h"
#include "lib/clients-content/KRAFileType.h"
#include "lib/clients-content/KRAFilesParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

using kfuzz::dataCursor;

void readFileManagerAnswers(KRAMessage* reply, uint8_t seed)
{
    KRAFileList list;
    if (seed & 1)
        list.push_back(new KRAFileType);
    size_t before = list.size();
    KRAMessageIteratorPtr at(dataCursor(reply, true));
    if (!at)
        return;
    KRAFilesParser parser(&list);
    static_cast<KRARequestComplexAnswer&>(parser).parse(nullptr, at.get());
    check(list.size() >= before, "the listing shrank");
    KRAFilesParser::parse(&list, dataCursor(reply, true));
    check(list.size() >= before, "the listing shrank");

    std::string target = "kept";
    KRAMessageIteratorPtr link(dataCursor(reply, true));
    KRAReadLinkParser(target).parse(nullptr, link.get());
    std::vector<KRAFileUploadInfo*> uploads;
    std::vector<KRAFileDownloadInfo*> downloads;
    KRAMessageIteratorPtr upload(dataCursor(reply, true));
    KRAUploadParser(&uploads, 1).parse(nullptr, upload.get());
    KRAMessageIteratorPtr download(dataCursor(reply, true));
    KRADownloadParser(&downloads, 1).parse(nullptr, download.get());
}

void readTransferAnswers(KRAMessage* reply)
{
    KRAMessageIteratorPtr socket(dataCursor(reply, false));
    if (!socket)
        return;
    KRACreateSocketParser().parse(nullptr, socket.get());
    int size = -1;
    KRAMessageIteratorPtr sized(dataCursor(reply, false));
    KRAGetFileSizeParser(&size).parse(nullptr, sized.get());
    char bytes[4] = {'a', 'b', 'c', 'd'};
    int written = -1;
    KRAMessageIteratorPtr write(dataCursor(reply, false));
    KRAWriteFileParser(bytes, &written, 4).parse(nullptr, write.get());
    // Without a connection the read parser stops before any raw read.
    std::string out = "kept";
    KRAMessageIteratorPtr read(dataCursor(reply, false));
    check(KRAReadFileParser(&out, 8).parse(nullptr, read.get()) != 0, "a read without a link");
    check(out == "kept", "a read answer appended");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 1);
    if (!reply)
        return 0;
    readFileManagerAnswers(reply, data[0]);
    readTransferAnswers(reply);
    reply->destroy();
    return 0;
}
