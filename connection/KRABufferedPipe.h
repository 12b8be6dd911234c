// Message framing on a byte stream: the read buffer cut into messages, the
// choice of text or binary output, and raw byte transfers in both directions.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "connection/KRAPipe.h"

#include <atomic>

class KRATaskHandler;

// Marks a task handler whose writeFinished() may run on whatever thread
// wrote the message (it does nothing that races with its other callbacks).
class KRA_EXPORT KRAWriteFinishedAnyThread {
public:
    virtual ~KRAWriteFinishedAnyThread() {}
};

class KRA_EXPORT KRABufferedPipe : public KRAPipe {
public:
    KRABufferedPipe();
    ~KRABufferedPipe() override;

    // Tells that nothing is left to write; the event-loop binding stops
    // watching the descriptor for writing.
    virtual void writeComplete();

    // One raw reader at a time: it is offered every held byte (including
    // bytes that arrived before it was armed) until it reports completion.
    int startRawRead(KRATaskHandler* handler) override;
    // data is not copied; it stays the caller's until handler->writeFinished().
    int startRawWrite(KRATaskHandler* handler, char* data, int len) override;
    int close(int code) override;
    int forgetMsg(const KRATaskId& id, int code) override;
    using KRAPipe::forgetMsg;

    // Makes room for the next read: 0, or -1 when the buffer would have to
    // grow past its limit (or memory runs out).
    int prepareRead();
    // Takes n freshly read bytes: hands them to the raw reader or cuts them
    // into messages and dispatches those. 0, or -1 when the link is broken.
    int processRead(int n);
    // Loads the next buffer to write (a pending raw write or the next queued
    // message); 0, or -1 when a message cannot be encoded.
    int prepareWrite();
    // Accounts for n written bytes; tells the write handler when done.
    int processWrite(int n);
    // Tells handler (holding a reference for this call) that its bytes have
    // left, and releases it.
    virtual void finishWrite(KRATaskHandler* handler);

    char* getReadBuffer();
    int getReadBufferSize();
    char* getWriteBuffer();
    int getWriteBufferSize();

    // Fixes the output form for good (binary or text).
    void setMessageType(bool binary);

    // Bytes held in the read buffer and not yet consumed.
    int getReadLength() const { return m_readLength; }
    // The read buffer's capacity; while no byte is held the pipe keeps no
    // buffer, and this is the capacity the next read allocates.
    int getReadCapacity() const;
    bool isBinaryOutput() const { return m_binaryOutput; }
    // True once setMessageType fixed the output form.
    bool isFormFixed() const { return m_formFixed; }

    static constexpr int kInitialReadSize = 16384;
    static constexpr int kReadLimit = 16 * 1024 * 1024;
    static constexpr int kMinReadRoom = 4096;
    // Capacity the read buffer gets while raw bytes are expected.
    static constexpr int kRawReadSize = 256 * 1024;

protected:
    // Last reference: besides close(0), drops every handler still in the
    // tables (a subclass's close may do nothing, for example without a loop),
    // so no handler reference outlives the pipe.
    void destruct() override;

    // The held bytes, and n bytes read into getReadBuffer() added to them
    // without any processing (the blocking reads of the descriptor pipe).
    char* heldData() { return m_readBuffer + m_readStart; }
    void appendRead(int n);
    // Removes count bytes from the front of the held bytes.
    void consumeRead(int count);
    // Copies up to len held bytes to data and consumes them; the number copied.
    int takeHeld(char* data, int len);
    // Moves the held bytes to the front of the buffer.
    void compactRead();
    // Frees the read buffer when it holds no byte (see the constructor).
    void releaseIdleBuffer();
    // Length of the first complete message held: > 0, 0 while incomplete,
    // -1 (with a log line) when the held bytes can never form a message.
    int probeFrame();

    // Incremented (by the event-loop binding, under its loop lock) each
    // time output is announced; prepareWrite() records it, so writeComplete()
    // can tell output that arrived after the queue was found empty.
    std::atomic<unsigned> m_writeRequests{0};
    unsigned m_writeRequestsSeen = 0;

private:
    enum FrameResult { kFrameNone, kFrameTaken, kFrameBroken };

    bool offerRawReader(bool* finished);
    // True while a raw reader is armed or the pipe is in raw mode.
    bool wantsRawBytes();
    // Reallocates the read buffer to capacity bytes; 0, or -1 without memory.
    int growRead(int capacity);
    FrameResult takeFrame();
    void notePeerVersion(KRAMessage* message);
    void resetWrite();
    int encodeMessage(KRAMessage* message);

    bool m_firstPending = true;
    std::atomic<bool> m_binaryOutput{false};
    std::atomic<bool> m_formFixed{false};
    int m_bufferLimit = kReadLimit;

    char* m_readBuffer = nullptr;
    int m_readCapacity = 0;
    int m_readStart = 0;  // offset of the first held byte
    int m_readLength = 0; // bytes held from m_readStart on

    bool m_ownsWriteBuffer = false;
    char* m_writeBuffer = nullptr;
    int m_writeLength = 0;
    int m_written = 0;

    KRALock m_readLock;
    KRATaskHandler* m_rawReader = nullptr;
    unsigned m_rawReaderArmings = 0;

    KRALock m_writeLock;
    KRATaskHandler* m_writeHandler = nullptr;
    KRATaskHandler* m_rawWriteHandler = nullptr;
    char* m_rawWriteData = nullptr;
    int m_rawWriteLength = 0;
};
