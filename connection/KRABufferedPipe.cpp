#include "connection/KRABufferedPipe.h"

#include "common/Logger.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The lowest peer version that is answered in binary packets.
const int kBinaryPeerVersion = 30000;

void releaseHandler(KRATaskHandler* handler)
{
    if (handler)
        handler->destroy();
}

// One released read buffer of the first size per thread, taken by the next
// pipe that reads on the same thread: a loop thread serving many clients
// then reads without allocating and freeing a buffer for every request.
struct SpareReadBuffer {
    ~SpareReadBuffer() { free(buffer); }
    char* buffer = nullptr;
};
thread_local SpareReadBuffer t_spare;

} // namespace

// The read buffer comes with the first read and goes whenever a read
// leaves no byte held: most clients send a request or two and then sit idle
// or go, and a buffer each would be most of their memory.
KRABufferedPipe::KRABufferedPipe()
{}

KRABufferedPipe::~KRABufferedPipe()
{
    resetWrite();
    free(m_readBuffer);
    // Handlers left armed when the pipe was never closed through close().
    releaseHandler(m_rawReader);
    releaseHandler(m_writeHandler);
    releaseHandler(m_rawWriteHandler);
}

void KRABufferedPipe::writeComplete()
{}

void KRABufferedPipe::destruct()
{
    KRAPipe::destruct();
    unsubscribeAll(0);
    forgetAll(0);
}

int KRABufferedPipe::startRawRead(KRATaskHandler* handler)
{
    if (!handler)
        return -1;
    KRALockGuard guard(m_readLock);
    if (m_rawReader)
        return -1;
    m_rawReader = handler->copy();
    ++m_rawReaderArmings;
    return 0;
}

int KRABufferedPipe::startRawWrite(KRATaskHandler* handler, char* data, int len)
{
    if (!handler || !data || len < 0)
        return -1;
    {
        KRALockGuard guard(m_writeLock);
        if (m_rawWriteHandler)
            return -1;
        m_rawWriteHandler = handler->copy();
        m_rawWriteData = data;
        m_rawWriteLength = len;
    }
    notifyWriteReady();
    return 0;
}

int KRABufferedPipe::close(int code)
{
    KRATaskHandler* reader;
    KRATaskHandler* writer;
    KRATaskHandler* rawWriter;
    {
        KRALockGuard guard(m_readLock);
        reader = m_rawReader;
        m_rawReader = nullptr;
    }
    {
        KRALockGuard guard(m_writeLock);
        writer = m_writeHandler;
        rawWriter = m_rawWriteHandler;
        m_writeHandler = nullptr;
        m_rawWriteHandler = nullptr;
        m_rawWriteData = nullptr;
        m_rawWriteLength = 0;
    }
    releaseHandler(reader);
    releaseHandler(writer);
    releaseHandler(rawWriter);
    return KRAPipe::close(code);
}

int KRABufferedPipe::forgetMsg(const KRATaskId& id, int code)
{
    return KRAPipe::forgetMsg(id, code);
}

// ---- reading ----

char* KRABufferedPipe::getReadBuffer()
{
    return m_readBuffer + m_readStart + m_readLength;
}

int KRABufferedPipe::getReadBufferSize()
{
    return m_readCapacity - m_readStart - m_readLength;
}

void KRABufferedPipe::consumeRead(int count)
{
    count = std::min(std::max(count, 0), m_readLength);
    m_readStart += count;
    m_readLength -= count;
    if (m_readLength == 0)
        m_readStart = 0;
}

int KRABufferedPipe::takeHeld(char* data, int len)
{
    int count = std::min(std::max(len, 0), m_readLength);
    if (count > 0)
        memcpy(data, m_readBuffer + m_readStart, count);
    consumeRead(count);
    return count;
}

int KRABufferedPipe::getReadCapacity() const
{
    return m_readBuffer ? m_readCapacity : kInitialReadSize;
}

void KRABufferedPipe::releaseIdleBuffer()
{
    if (m_readLength != 0 || m_readCapacity >= kRawReadSize)
        return; // a raw transfer's buffer stays for its next read
    if (m_readCapacity == kInitialReadSize && !t_spare.buffer)
        t_spare.buffer = m_readBuffer;
    else
        free(m_readBuffer);
    m_readBuffer = nullptr;
    m_readCapacity = 0;
    m_readStart = 0;
}

void KRABufferedPipe::compactRead()
{
    if (m_readStart == 0)
        return;
    if (m_readLength > 0)
        memmove(m_readBuffer, m_readBuffer + m_readStart, m_readLength);
    m_readStart = 0;
}

bool KRABufferedPipe::wantsRawBytes()
{
    {
        KRALockGuard guard(m_readLock);
        if (m_rawReader)
            return true;
    }
    return isRawMode();
}

int KRABufferedPipe::growRead(int capacity)
{
    if (!m_readBuffer && capacity == kInitialReadSize && t_spare.buffer) {
        m_readBuffer = t_spare.buffer;
        m_readCapacity = capacity;
        t_spare.buffer = nullptr;
        return 0;
    }
    char* grown = static_cast<char*>(realloc(m_readBuffer, capacity));
    if (!grown) {
        debug(KRA_LOG_ERROR, "pipe %p: no memory for a read buffer of %d bytes",
              static_cast<void*>(this), capacity);
        return -1;
    }
    m_readBuffer = grown;
    m_readCapacity = capacity;
    return 0;
}

int KRABufferedPipe::prepareRead()
{
    compactRead();
    // Raw bytes come in bulk: a larger buffer takes them in fewer reads, each
    // a system call and a round through the loop.
    if (m_readCapacity < kRawReadSize && wantsRawBytes() && growRead(kRawReadSize) != 0)
        return -1;
    if (m_readCapacity - m_readLength >= kMinReadRoom)
        return 0;
    if (m_readCapacity > m_bufferLimit / 2) {
        debug(KRA_LOG_ERROR, "pipe %p: %d bytes received without a complete message; closing",
              static_cast<void*>(this), m_readLength);
        return -1;
    }
    return growRead(std::max(m_readCapacity * 2, static_cast<int>(kInitialReadSize)));
}

// Offers the held bytes to the armed raw reader, if any. Returns false when
// none is armed; *finished tells whether the reader reported completion.
bool KRABufferedPipe::offerRawReader(bool* finished)
{
    KRATaskHandler* reader;
    {
        KRALockGuard guard(m_readLock);
        reader = m_rawReader;
        if (reader)
            reader->copy();
    }
    if (!reader)
        return false;
    int consumed = 0;
    *finished = reader->readFinished(m_readBuffer + m_readStart, m_readLength, &consumed);
    consumeRead(consumed);
    KRATaskHandler* disarmed = nullptr;
    if (*finished) {
        KRALockGuard guard(m_readLock);
        if (m_rawReader == reader) {
            disarmed = m_rawReader;
            m_rawReader = nullptr;
        }
    }
    releaseHandler(disarmed);
    reader->destroy();
    return true;
}

void KRABufferedPipe::notePeerVersion(KRAMessage* message)
{
    if (!m_firstPending || m_formFixed)
        return;
    m_firstPending = false;
    int version = 0;
    if (message->getVersion(&version) != 0)
        return; // no version: the recorded peer version stays as it was
    if (version >= kBinaryPeerVersion)
        m_binaryOutput = true;
    m_version.store(version);
}

void KRABufferedPipe::appendRead(int n)
{
    m_readLength += std::min(std::max(n, 0), getReadBufferSize());
}

int KRABufferedPipe::probeFrame()
{
    char* data = heldData();
    if (KRAMessage::isBroken(data, m_readLength)) {
        debug(KRA_LOG_ERROR, "pipe %p: broken packet header received; closing",
              static_cast<void*>(this));
        return -1;
    }
    int length = KRAMessage::isComplete(data, m_readLength);
    if (length > m_readLength) {
        debug(KRA_LOG_ERROR, "pipe %p: framing gave %d bytes of %d held; closing",
              static_cast<void*>(this), length, m_readLength);
        return -1;
    }
    return std::max(length, 0);
}

// Cuts one message off the front of the held bytes and dispatches it.
KRABufferedPipe::FrameResult KRABufferedPipe::takeFrame()
{
    int length = probeFrame();
    if (length < 0)
        return kFrameBroken;
    if (length == 0)
        return kFrameNone;
    if (length == 1) {
        // A lone NUL: an empty text message, skipped wherever it stands.
        consumeRead(1);
        return kFrameTaken;
    }
    KRAMessage* message = KRAMsgFactory::createNew(heldData(), length);
    consumeRead(length);
    if (!message) {
        debug(KRA_LOG_ERROR, "pipe %p: unparsable message of %d bytes received; closing",
              static_cast<void*>(this), length);
        return kFrameBroken;
    }
    notePeerVersion(message);
    dispatch(message);
    return kFrameTaken;
}

int KRABufferedPipe::processRead(int n)
{
    appendRead(n);
    int result = 0;
    int idleRounds = 0;
    for (;;) {
        unsigned armings;
        {
            KRALockGuard guard(m_readLock);
            armings = m_rawReaderArmings;
        }
        int heldBefore = m_readLength;
        bool finished = false;
        if (m_readLength > 0 && offerRawReader(&finished) && !finished)
            break;
        // In raw mode the bytes wait for the next raw reader.
        if (m_readLength == 0 || isRawMode())
            break;
        FrameResult frame = takeFrame();
        if (frame == kFrameBroken) {
            result = -1;
            break;
        }
        if (frame == kFrameTaken) {
            idleRounds = 0;
            continue;
        }
        // Incomplete message: go on only for a raw reader armed meanwhile,
        // and never spin on one that takes nothing.
        bool rearmed;
        {
            KRALockGuard guard(m_readLock);
            rearmed = m_rawReader && m_rawReaderArmings != armings;
        }
        if (!rearmed)
            break;
        idleRounds = m_readLength == heldBefore ? idleRounds + 1 : 0;
        if (idleRounds > 1)
            break;
    }
    compactRead();
    releaseIdleBuffer();
    return result;
}

// ---- writing ----

char* KRABufferedPipe::getWriteBuffer()
{
    return m_writeBuffer ? m_writeBuffer + m_written : nullptr;
}

int KRABufferedPipe::getWriteBufferSize()
{
    return m_writeBuffer ? m_writeLength - m_written : 0;
}

void KRABufferedPipe::setMessageType(bool binary)
{
    m_binaryOutput = binary;
    m_formFixed = true;
}

void KRABufferedPipe::resetWrite()
{
    if (m_ownsWriteBuffer)
        free(m_writeBuffer);
    m_ownsWriteBuffer = false;
    m_writeBuffer = nullptr;
    m_writeLength = 0;
    m_written = 0;
}

int KRABufferedPipe::encodeMessage(KRAMessage* message)
{
    int version;
    if (message->getVersion(&version) != 0)
        message->setVersion(KRA_PROTOCOL_VERSION);
    char* bytes = nullptr;
    int length = 0;
    if (m_binaryOutput) {
        if (message->decode(&bytes, &length, nullptr) != 0) {
            free(bytes);
            bytes = nullptr;
        }
    } else {
        bytes = message->toText(nullptr, false, std::string());
        if (bytes)
            length = static_cast<int>(strlen(bytes)) + 1; // with its NUL
    }
    if (!bytes || length <= 0) {
        free(bytes);
        debug(KRA_LOG_ERROR, "pipe %p: a queued message cannot be encoded; closing",
              static_cast<void*>(this));
        abortMessage(message, -1);
        writeComplete();
        return -1;
    }
    KRATaskId id;
    bool hasId = id.getFromMessage(message) == 0;
    message->destroy();
    m_writeBuffer = bytes;
    m_writeLength = length;
    m_written = 0;
    m_ownsWriteBuffer = true;
    if (hasId) {
        KRATaskHandler* handler = getHandler(id);
        KRALockGuard guard(m_writeLock);
        m_writeHandler = handler;
    }
    return 0;
}

int KRABufferedPipe::prepareWrite()
{
    if (m_writeBuffer)
        return 0;
    m_writeRequestsSeen = m_writeRequests.load();
    {
        KRALockGuard guard(m_writeLock);
        if (m_rawWriteHandler) {
            m_writeHandler = m_rawWriteHandler;
            m_rawWriteHandler = nullptr;
            m_writeBuffer = m_rawWriteData;
            m_writeLength = m_rawWriteLength;
            m_written = 0;
            m_ownsWriteBuffer = false;
            m_rawWriteData = nullptr;
            m_rawWriteLength = 0;
            return 0;
        }
    }
    KRAMessage* message = popQueue();
    if (!message) {
        writeComplete();
        return 0;
    }
    return encodeMessage(message);
}

int KRABufferedPipe::processWrite(int n)
{
    if (!m_writeBuffer)
        return 0;
    m_written += std::max(n, 0);
    if (m_written < m_writeLength)
        return 0;
    KRATaskHandler* handler;
    {
        KRALockGuard guard(m_writeLock);
        handler = m_writeHandler;
        m_writeHandler = nullptr;
    }
    resetWrite();
    if (handler)
        finishWrite(handler);
    return 0;
}

void KRABufferedPipe::finishWrite(KRATaskHandler* handler)
{
    handler->writeFinished();
    handler->destroy();
}
