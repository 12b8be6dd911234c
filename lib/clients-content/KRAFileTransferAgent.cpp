/*
 * Builds the file transfer commands. Each call writes data/<command>/path itself, under flags that
 * keep the framework from adding its own wrapper. It then adds the command's fields and hands a
 * parser to endCommandWithAnswer. Reads and writes check for an asynchronous handler before
 * anything is built, so a refusal sends nothing.
 */
#include "lib/clients-content/KRAFileTransferAgent.h"

#include "lib/clients-content/KRAFileTransferAnswers.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/KRARequest.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>

using namespace kralib_content;

namespace {

// No "data" and no command element from the framework, and the answer is
// read directly under "data": the proxy writes data/<command> itself.
const int kTransferFlags = KRA_REQUEST_NO_DATA | KRA_REQUEST_UNWRAPPED;

// A cursor on data/<command> with its path, or null.
KRAMessageIterator* beginTransfer(KRARequest* request, int command, const char* path)
{
    KRAMessageIteratorPtr it(request->beginCommand(kTransferFlags, nullptr));
    if (!it || it->newChild(EL_DATA, 0) != 0 || it->newChild(command, 0) != 0)
        return nullptr;
    // A null path is sent as an empty one.
    it->putValue(std::string(path ? path : ""), EL_PATH);
    // The caller takes over the returned cursor.
    return it.release();
}

} // namespace

KRAFileTransferAgent::KRAFileTransferAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAFileTransfer>(node, "file_transfer")
{}

KRAFileTransferAgent::~KRAFileTransferAgent()
{}

// Carries no raw bytes, so it does not need an asynchronous handler.
int KRAFileTransferAgent::getFileSize(const char* path, int* size)
{
    KRAMessageIteratorPtr it(beginTransfer(this, EL_GET_SIZE, path));
    return endCommandWithAnswer(new KRAGetFileSizeParser(size));
}

int KRAFileTransferAgent::readFile(const char* path, int size, std::string* data)
{
    if (requireAsyncHandler() != 0)
        return -1;
    KRAMessageIteratorPtr it(beginTransfer(this, EL_READ, path));
    if (it) {
        // Reads always start at offset 0.
        it->putValue(0, EL_OFFSET);
        it->putValue(size, EL_SIZE);
    }
    return endCommandWithAnswer(new KRAReadFileParser(data, size));
}

int KRAFileTransferAgent::writeFile(const char* path, long long offset, int size, char* data,
                                    int* written)
{
    if (!data || !written || size < 0) {
        setInvalidParamsErr();
        return -1;
    }
    if (requireAsyncHandler() != 0)
        return -1;
    KRAMessageIteratorPtr it(beginTransfer(this, EL_WRITE, path));
    if (it) {
        // Offsets that fit 32 bits travel as 32-bit values, as peers expect.
        if (offset >= INT32_MIN && offset <= INT32_MAX)
            it->putValue(static_cast<int>(offset), EL_OFFSET);
        else
            it->putValueLongLong(offset, EL_OFFSET);
        it->putValue(size, EL_SIZE);
    }
    // The parser keeps the data pointer and sends the bytes once the command has been written.
    return endCommandWithAnswer(new KRAWriteFileParser(data, written, size));
}
