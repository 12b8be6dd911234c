/*
 * Serves the file transfer commands (get_size, read, write) on a client's upload directory. Each
 * command's fields are checked by takeTransfer, and paths are opened below that directory.
 * FileStat answers at once. FileReader sends its answer through the connection and then starts a
 * raw write of the bytes, keeping each buffer until writeFinished. FileWriter keeps a copy of its
 * answer, takes exactly the announced number of raw bytes in readFinished, and sends the answer
 * from finish once the last byte is in.
 */
#include "runtime/clientconn/KRAFileTransfer.h"

#include "common/AgentPaths.h"
#include "connection/KRAPipe.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/internal/ForkedProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Age in seconds below which removeIfStale keeps a regular file.
constexpr time_t kStaleSeconds = 3600;
// The largest read buffer kept for the next read.
constexpr size_t kSpareLimit = 4u << 20;

// dir followed by given without its leading "/".
std::string joinBelow(const std::string& dir, const std::string& given)
{
    // Slashes are skipped, not only one: dir "/up/" with given "//a/b" gives "/up/a/b", and a
    // given made only of slashes gives dir itself.
    size_t start = given.find_first_not_of('/');
    return dir + (start == std::string::npos ? "" : given.substr(start));
}

// The command's element of a kept answer.
KRAMessageIterator* commandCursor(KRAMessage* answer, const std::string& command)
{
    // The caller owns the returned cursor; it is null when the answer has no /data/<command>
    // element.
    KRAMessageIterator* cursor = answer->newIterator();
    if (cursor && cursor->seek("/data/" + command) == 0)
        return cursor;
    delete cursor;
    return nullptr;
}

// offset is 64-bit on the wire; a client may send a small one as int.
int takeOffset(KRAMessageIterator* request, long long* offset)
{
    // The 64-bit reading is tried first; the int reading is only a fallback, and -1 means neither
    // form is present.
    if (request->getValueLongLong(offset, "offset") == 0)
        return 0;
    int small = 0;
    if (request->getValue(&small, "offset") != 0)
        return -1;
    *offset = small;
    return 0;
}

} // namespace

int FTProcessor::handle(KRAMessage* message)
{
    // A message delivered to a processor as a task handler is only destroyed.
    if (message)
        message->destroy();
    return 0;
}

int FTProcessor::abort(int code)
{
    (void)code;
    // Any raw transfer failure ends the whole forked connection process with -1.
    kra_process::endForkedProcess(-1);
}

void FTProcessor::postProcess(void* data, int code)
{
    (void)data;
    (void)code;
}

void FTProcessor::setID(const std::string& id, KRAOperatorConnection* connection)
{
    // The connection pointer is kept without ownership and may be null; clientPipe and the answer
    // paths depend on it.
    m_id = id;
    m_connection = connection;
}

int FTProcessor::uploadDir(std::string* dir)
{
    // Cleared first, so a failing lookup leaves an empty directory rather than a stale one.
    dir->clear();
    return getClientUploadDir(m_id, dir);
}

int FTProcessor::getPath(std::string* path, KRAMessageIterator* request)
{
    std::string given;
    std::string dir;
    // Both the path field and the upload directory must be there; either one missing gives -1.
    if (request->getValue(&given, "path") != 0 || uploadDir(&dir) != 0)
        return -1;
    *path = joinBelow(dir, given);
    return 0;
}

int FTProcessor::openPath(KRAMessageIterator* request, int flags, std::string* path)
{
    std::string given;
    std::string dir;
    if (getPath(path, request) != 0 || request->getValue(&given, "path") != 0 ||
        uploadDir(&dir) != 0) {
        // Missing fields are reported as ENOENT so callers can pass errno to strerror as for a
        // failed open.
        errno = ENOENT;
        return -1;
    }
    // The path is given to openBelow relative to the directory, not joined, with mode 0644 for a
    // file that is created.
    return kra_connection::openBelow(dir, given, flags, 0644);
}

void FTProcessor::cleanUploadDir()
{
    std::string dir;
    if (uploadDir(&dir) != 0)
        return;
    // Trailing slashes are trimmed but a lone "/" is kept; with force false the directory itself
    // is removed only when it ends up empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    removeStaleTree(dir, false); // an upload directory left empty goes too
}

KRAPipe* FTProcessor::clientPipe()
{
    // Null both when there is no connection and when the connection is not a KRAPipe.
    return dynamic_cast<KRAPipe*>(m_connection);
}

int FTProcessor::takeTransfer(KRAMessageIterator* request, KRAMessageIterator* reply,
                              Transfer* t)
{
    // The checks run in a fixed order. A path error overwrites a size error, and the offset is
    // read only when nothing failed before. For example, size -5 with path "../x" reports "file
    // path is invalid" and leaves t->size at -1.
    int size = 0;
    const char* invalid = nullptr;
    if (request->getValue(&size, "size") != 0)
        invalid = "size is absent";
    else if (size < 0)
        invalid = "size is invalid";
    else
        t->size = size;
    // getPath's work, with the directory and the given text kept for the open.
    if (request->getValue(&t->given, "path") != 0 || uploadDir(&t->dir) != 0) {
        invalid = "file path is absent";
    } else if (kra_connection::climbsOut(t->given)) {
        invalid = "file path is invalid";
    } else if (!invalid && takeOffset(request, &t->offset) != 0) {
        invalid = "offset is absent";
    } else if (!invalid && t->offset < 0) {
        invalid = "offset is invalid";
    }
    // Filled on every outcome, so error answers can still name the file.
    t->path = joinBelow(t->dir, t->given);
    if (!invalid)
        return 0;
    KRAOperatorFunctional::addError(reply, KRAErrors, 400, invalid);
    return -1;
}

int FileStat::process(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string path;
    std::string given;
    // Path errors are 400. Open and stat failures, and sizes above INT_MAX, are 409 naming the
    // path.
    if (getPath(&path, request) != 0) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 400, "file path is absent");
        return -1;
    }
    request->getValue(&given, "path");
    if (kra_connection::climbsOut(given)) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 400, "file path is invalid");
        return -1;
    }
    // Opened, not looked up by name: a link on the way is refused, not followed.
    int fd = openPath(request, O_RDONLY | O_NONBLOCK, &path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        // errno is saved before close, which could change it.
        int error = errno;
        if (fd >= 0)
            close(fd);
        KRAOperatorFunctional::addError(reply, KRAErrors, 409, path.c_str(), strerror(error));
        return -1;
    }
    close(fd);
    if (info.st_size > INT_MAX) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 409, path.c_str(),
                                        "file size exceeds limit");
        return -1;
    }
    reply->putValue(int(info.st_size), "size");
    // -1 on success too, so the caller sends the answer at once.
    return -1;
}

// Returns 0 both when the entry is removed and when a fresh regular file is kept. lstat means a
// link is judged, and removed, as itself.
int removeIfStale(const std::string& path, bool force)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    if (!force && S_ISREG(info.st_mode) && time(nullptr) - info.st_mtime < kStaleSeconds)
        return 0;
    return remove(path.c_str());
}

int removeStaleTree(const std::string& path, bool force)
{
    // remove fails on a non-empty directory, and only that case (EEXIST or ENOTEMPTY) descends.
    if (removeIfStale(path, force) == 0)
        return 0;
    if (errno != EEXIST && errno != ENOTEMPTY)
        return -1;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Children are never forced and their failures are ignored; the final retry on path tells
        // whether everything went.
        removeStaleTree(path + "/" + name, false);
    }
    closedir(dir);
    return removeIfStale(path, force) == 0 ? 0 : -1;
}

// ---- read

FileReader::~FileReader()
{
    // Buffers whose raw write never finished are freed here along with the spare.
    for (Block& block : m_buffers)
        free(block.data);
    free(m_spare.data);
}

FileReader::Block FileReader::takeBlock(size_t count)
{
    // The spare may be larger than asked for: with a 1 MiB spare and count 64 KiB, the whole 1 MiB
    // block comes back. malloc may return null, and callers check data.
    if (m_spare.data && m_spare.capacity >= count) {
        Block spare = m_spare;
        m_spare = Block{nullptr, 0};
        return spare;
    }
    return Block{static_cast<char*>(malloc(count)), count};
}

void FileReader::releaseBlock(Block block)
{
    // Blocks over 4 MiB are never kept. Otherwise the larger of the block and the current spare
    // stays; a null block with capacity 0 simply replaces a missing spare.
    if (block.capacity > kSpareLimit || (m_spare.data && m_spare.capacity >= block.capacity)) {
        free(block.data);
        return;
    }
    free(m_spare.data);
    m_spare = block;
}

void FileReader::writeFinished()
{
    // Raw writes finish in the order they started, so the front buffer is the one just sent.
    if (m_buffers.empty())
        return;
    releaseBlock(m_buffers.front());
    m_buffers.pop_front();
}

int FileReader::process(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    // Stale files go before each read.
    cleanUploadDir();
    Transfer t;
    if (takeTransfer(request, reply, &t) != 0)
        return -1;
    int fd = kra_connection::openBelow(t.dir, t.given, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 405, t.path.c_str(), strerror(errno));
        return -1;
    }
    // Never a buffer larger than what the file holds after the offset.
    struct stat info {};
    // count is the smaller of the asked size and what follows the offset: for a 100-byte file,
    // offset 40 and size 1000, 60 bytes are read. A failed fstat or an offset at or past the end
    // gives 0, answered as size 0.
    long long count = 0;
    if (fstat(fd, &info) == 0 && info.st_size > t.offset)
        count = std::min<long long>(t.size, info.st_size - t.offset);
    Block block = count > 0 ? takeBlock(size_t(count)) : Block{nullptr, 0};
    char* buffer = block.data;
    ssize_t got = 0;
    if (count > 0 && !buffer) {
        errno = ENOMEM;
        got = -1;
    } else if (count > 0 && lseek(fd, off_t(t.offset), SEEK_SET) < 0) {
        got = -1;
    } else if (count > 0) {
        // A single read; a short read just announces fewer bytes in "size".
        got = ::read(fd, buffer, size_t(count));
    }
    // errno is captured before close. Without a pipe, bytes that were read cannot be sent and
    // become ENOTCONN.
    int error = errno;
    close(fd);
    KRAPipe* pipe = clientPipe();
    if (got > 0 && !pipe) {
        got = -1;
        error = ENOTCONN;
    }
    if (got < 0) {
        releaseBlock(block);
        KRAOperatorFunctional::addError(reply, KRAErrors, 406, t.path.c_str(), strerror(error));
        return -1;
    }
    // The announced size is exactly got, which is what the raw write below sends.
    reply->putValue(int(got), "size");
    if (got == 0) {
        releaseBlock(block);
        // In-process (no connection) an answer with nothing after it goes
        // back through the caller, as every other answer does there.
        if (!m_connection)
            return -1;
    }
    // The answer must be out before its bytes.
    m_connection->handleIncoming(reply->getMessage()->copy(), nullptr);
    // At size 0 nothing follows. Returning 0 tells processSpecial the answer has already gone.
    if (got == 0)
        return 0;
    // Queued before the raw write starts, so writeFinished always finds it.
    m_buffers.push_back(block);
    if (pipe->startRawWrite(this, buffer, int(got)) != 0)
        abort(-1); // the client waits for bytes that cannot come
    return 0;
}

// ---- write

FileWriter::~FileWriter()
{
    // A transfer still waiting for bytes loses its kept answer and cursor here without sending it.
    closeFile();
    delete m_cursor;
    if (m_answer)
        m_answer->destroy();
}

int FileWriter::process(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    // Cleared so an earlier transfer's path is not reused in this one's errors.
    m_path.clear();
    cleanUploadDir();
    Transfer t;
    if (takeTransfer(request, reply, &t) != 0)
        return t.size > 0 ? await(reply, t.size) : -1;
    m_path = t.path;
    // Non-blocking: a FIFO put there by someone else must not stall the connection.
    m_fd = kra_connection::openBelow(t.dir, t.given, O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
    if (m_fd < 0) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 405, m_path.c_str(), strerror(errno));
    } else if (lseek(m_fd, off_t(t.offset), SEEK_SET) < 0) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 407, m_path.c_str(), strerror(errno));
        closeFile();
    }
    if (t.size > 0)
        return await(reply, t.size); // refused or not, the bytes follow
    // A zero-size write only opens (and may create) the file; "size" 0 is put only when the open
    // and seek worked.
    if (m_fd >= 0)
        reply->putValue(0, "size");
    closeFile();
    return -1;
}

int FileWriter::await(KRAMessageIterator* reply, int size)
{
    KRAPipe* pipe = clientPipe();
    // Error 407 is added only when the file is open; otherwise the answer already holds the open
    // or seek error.
    if (!pipe) {
        // In-process there is nobody to read the bytes from.
        if (m_fd >= 0)
            KRAOperatorFunctional::addError(reply, KRAErrors, 407, m_path.c_str(),
                                            strerror(ENOTCONN));
        closeFile();
        return -1;
    }
    // Each field is reset because one FileWriter serves every write on the connection.
    m_failed = m_fd < 0; // the answer already holds why
    m_size = size;
    m_written = 0;
    // The processor keeps its own copy of the answer, since processSpecial destroys reply when
    // process returns 0.
    m_answer = reply->getMessage()->copy();
    m_cursor = commandCursor(m_answer, reply->curName());
    if (!m_cursor || pipe->startRawRead(this) != 0)
        abort(-1); // the bytes that follow would be read as messages
    return 0;
}

bool FileWriter::readFinished(char* data, int len, int* consumed)
{
    // Only the announced bytes: what follows is the client's next message.
    int take = std::min(len, m_size - m_written);
    for (int done = 0; !m_failed && done < take;) {
        ssize_t n = ::write(m_fd, data + done, size_t(take - done));
        // An interrupted write is retried; a write of 0 bytes counts as ENOSPC.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            KRAOperatorFunctional::addError(m_cursor, KRAErrors, 407, m_path.c_str(),
                                            strerror(error));
            m_failed = true;
            // After a failure the loop stops and the rest of take is dropped, yet still counted as
            // consumed so the stream stays in step.
            closeFile();
        }
        done += std::max<ssize_t>(n, 0);
    }
    *consumed = take;
    m_written += take;
    if (m_written < m_size)
        return false;
    finish();
    return true;
}

void FileWriter::closeFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void FileWriter::finish()
{
    // "size" is put only when every byte was written; otherwise the cursor already holds the
    // error.
    if (!m_failed)
        m_cursor->putValue(m_size, "size");
    closeFile();
    delete m_cursor;
    m_cursor = nullptr;
    KRAMessage* answer = m_answer;
    // Cleared before the handoff, since handleIncoming takes ownership and the destructor must not
    // destroy the answer again.
    m_answer = nullptr;
    m_connection->handleIncoming(answer, nullptr);
}
