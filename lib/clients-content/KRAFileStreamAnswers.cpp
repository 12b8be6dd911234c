/*
 * Drives the raw byte streams of upload and download over the request's connection. Each parser's
 * writeFinished runs first after the command's write: it arms raw mode and reports a "starting"
 * progress record. Its second run comes on the switch to raw bytes. From then on, uploads write
 * one chunk per completion, while downloads ask for data that readFinished splits into files by
 * their length prefixes. Later progress records name the current file's remote path and its
 * percent. Leaving raw mode after the last file returns the connection to messages, and parse then
 * checks the operator's "ok".
 */
#include "lib/clients-content/KRAFileStreamAnswers.h"

#include "connection/KRAConnection.h"
#include "lib/clients-content/KRAFileDownloadInfo.h"
#include "lib/clients-content/KRAFileUploadInfo.h"
#include "lib/clients-content/internal/ContentCursor.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/KRARequestContext.h"

#include <algorithm>

using namespace kralib_content;

namespace {

// Status values of the progress record: the first report carries kStarting, every later one
// kRunning.
const int kStarting = 1;
const int kRunning = 2;

KRARequestProgressData startingRecord(const char* op, int veid)
{
    KRARequestProgressData progress("starting");
    progress.op = op;
    progress.status = kStarting;
    progress.veids.insert(static_cast<unsigned>(veid));
    return progress;
}

// The stream failed with raw mode armed: the operator would take whatever
// the connection carries next as file content, so the connection goes.
int failStream(KRARequestContext* context)
{
    // Outside raw mode the connection still carries whole messages, so only the request fails and
    // the connection stays open.
    if (context && context->isRawMode()) {
        KRAConnection* connection = context->getConnection();
        if (connection)
            connection->close();
    }
    return -1;
}

void report(KRARequestContext* context, const KRARequestProgressData& progress)
{
    if (context)
        context->throwProgress(progress);
}

void leaveRawMode(KRARequestContext* context)
{
    if (context)
        context->endRawMode();
}

// The command element must hold "ok".
int parseOk(KRAMessageIterator* reply)
{
    return hasChild(reply, EL_OK) ? 0 : -1;
}

// Example: bytes 00 00 01 00 give 256. Going through unsigned char keeps bytes above 0x7F from
// sign-extending into the higher bits.
uint32_t bigEndian32(const char* data)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

} // namespace

// ---- upload ----

KRAUploadParser::KRAUploadParser(std::vector<KRAFileUploadInfo*>* files, int veid)
    : m_progress(startingRecord("upload", veid)), m_files(files), m_index(0), m_started(false)
{}

int KRAUploadParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return parseOk(reply);
}

// Small sizes multiply first to keep precision; from 10000 bytes on, dividing first keeps sent*100
// from growing large. Example: 2500 of 5000 gives 250000/5000 = 50, and 250000 of 1000000 gives
// 250000/10000 = 25.
int KRAUploadParser::percent(long long sent, long long size)
{
    if (size <= 0)
        return 0;
    if (size < 10000)
        return static_cast<int>(sent * 100 / size);
    return static_cast<int>(sent / (size / 100));
}

// The first call follows the command's write: arm raw mode and start the
// first file. Every later one (the switch to raw bytes, then each finished
// chunk) sends the next chunk.
int KRAUploadParser::writeFinished(KRARequestContext* context)
{
    if (m_started)
        return sendNext(context);
    // Fails before anything is armed when there is no file to send or raw mode cannot start.
    if (!context || !m_files || m_files->empty() || context->startRawMode() != 0)
        return -1;
    m_started = true;
    m_index = 0;
    if ((*m_files)[0]->start() != 0)
        return failStream(context);
    // Reported before the status changes, so the first record carries kStarting.
    report(context, m_progress);
    m_progress.status = kRunning;
    return 0;
}

int KRAUploadParser::sendNext(KRARequestContext* context)
{
    for (;;) {
        // All files went out already, so nothing more is written.
        if (static_cast<size_t>(m_index) >= m_files->size())
            return 0;
        KRAFileUploadInfo* file = (*m_files)[static_cast<size_t>(m_index)];
        // A file whose bytes are all out is finished here and the next one started in the same
        // call, so every call still writes a chunk. A file of size 0 is finished without writing
        // anything.
        if (file->sent >= file->size) {
            file->finish();
            ++m_index;
            if (static_cast<size_t>(m_index) == m_files->size()) {
                leaveRawMode(context);
                return 0;
            }
            if ((*m_files)[static_cast<size_t>(m_index)]->start() != 0)
                return failStream(context);
            continue;
        }
        m_progress.message = file->remotePath;
        m_progress.percent = percent(file->sent, file->size);
        report(context, m_progress);
        // A first chunk the caller put into the buffer goes out unchanged.
        bool prefilled = file->bytesInBuffer > 0 && file->sent == 0;
        if (!prefilled && file->fillBuffer() != 0)
            return failStream(context);
        // A buffer longer than what is left gets cut. Example: size 10 with 8 sent and 4 in the
        // buffer writes 2.
        long long chunk = std::min<long long>(file->bytesInBuffer, file->size - file->sent);
        // A source that gives nothing would never end the stream.
        if (chunk <= 0 || !file->buffer || !context ||
            context->rawWrite(file->buffer, static_cast<int>(chunk)) != 0)
            return failStream(context);
        file->sent += chunk;
        return 0;
    }
}

// ---- download ----

KRADownloadParser::KRADownloadParser(std::vector<KRAFileDownloadInfo*>* files, int veid)
    : m_progress(startingRecord("download", veid)), m_files(files), m_index(0), m_started(false)
{}

int KRADownloadParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return parseOk(reply);
}

// Example: 5000 of 20000 gives 5000/200 = 25. Below 10000, multiplying first stays within 32 bits,
// since 9999*100 fits.
int KRADownloadParser::percent(uint32_t received, uint32_t length)
{
    if (length == 0)
        return 0;
    if (length > 9999)
        return static_cast<int>(received / (length / 100));
    return static_cast<int>(received * 100 / length);
}

// The command's write arms raw mode; the switch to raw bytes starts reading.
int KRADownloadParser::writeFinished(KRARequestContext* context)
{
    if (!context || !m_files || m_files->empty())
        return -1;
    if (!m_started) {
        if (context->startRawMode() != 0)
            return -1;
        report(context, m_progress);
        m_progress.status = kRunning;
        m_started = true;
        return 0;
    }
    // The second call comes on the switch to raw bytes: it restarts at the first file and asks the
    // connection for data, which then arrives in readFinished.
    m_index = 0;
    return context->readData() == 0 ? 0 : failStream(context);
}

int KRADownloadParser::readFinished(KRARequestContext* context, char* data, int len, int* used)
{
    // One buffer may hold length prefixes and content of several files. Example: len 10 and the
    // first file's length unknown. Four bytes give length 3, three more bytes complete that file,
    // and the next file's remaining 3 bytes cannot form a length. So used is 7, and those 3 bytes
    // wait for the next call.
    int at = 0;
    *used = 0;
    if (!m_files || static_cast<size_t>(m_index) >= m_files->size())
        return 0;
    KRAFileDownloadInfo* last = nullptr;
    while (at < len && static_cast<size_t>(m_index) < m_files->size()) {
        KRAFileDownloadInfo* file = (*m_files)[static_cast<size_t>(m_index)];
        last = file;
        if (!file->lengthKnown) {
            if (len - at < 4)
                break; // the rest of the length field comes with the next bytes
            file->length = bigEndian32(data + at);
            file->received = 0;
            file->lengthKnown = true;
            at += 4;
            if (file->start() != 0)
                return failStream(context);
        }
        uint32_t n =
            std::min<uint32_t>(static_cast<uint32_t>(len - at), file->length - file->received);
        // Only the file's remaining bytes are saved. A length of 0 makes n 0, so the file is
        // started and finished at once.
        if (n > 0 && file->saveBuffer(data + at, static_cast<int>(n)) != 0)
            return failStream(context);
        file->received += n;
        at += static_cast<int>(n);
        if (file->received == file->length) {
            file->finish();
            ++m_index;
            // After the last file, whatever follows in data is left unused for the next message.
            if (static_cast<size_t>(m_index) == m_files->size()) {
                leaveRawMode(context);
                *used = at;
                return 0;
            }
        }
    }
    *used = at;
    // One progress record per call, for the last file this call touched.
    if (last) {
        m_progress.message = last->remotePath;
        m_progress.percent = percent(last->received, last->length);
        report(context, m_progress);
    }
    // The current files still expect more bytes.
    return kMore;
}
