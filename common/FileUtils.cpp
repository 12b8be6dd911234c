/*
 * Whole-file helpers built on descriptors opened close-on-exec and wrapped in FdInStream and
 * FdOutStream. Each stream closes its descriptor when it goes out of scope. copyStream is the
 * single copy loop behind copyFile, appendFile, file2str and str2file. For writers, out.close() is
 * where buffered data is flushed, so its result decides success. readFullFile and the key helpers
 * work on raw descriptors and on the ifstreamEx reader instead.
 */
#include "common/FileUtils.h"

#include "common/FdStreamBuf.h"
#include "common/IfstreamEx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// copyStream's chunk size, readFullFile's first buffer size, and the longest key line setSshKey
// compares.
constexpr int kCopyChunk = 8192;
constexpr int kFirstCapacity = 4096;
constexpr int kKeyLineSize = 4096;
// Files the stream library would create: read and write for all, less the umask.
constexpr mode_t kStreamFileMode = 0666;

int openForReading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

int openForRewrite(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kStreamFileMode);
}

// Doubles *capacity and grows *buffer to it; on failure both stay as they were.
bool growBuffer(char** buffer, int* capacity)
{
    // Guards the doubling against int overflow: a capacity of 1073741824 exceeds INT_MAX / 2 and
    // is refused.
    if (*capacity > INT_MAX / 2) {
        errno = ENOMEM;
        return false;
    }
    int doubled = *capacity * 2;
    // realloc leaves the old block in place when it fails, so the caller still owns *buffer.
    char* grown = static_cast<char*>(realloc(*buffer, size_t(doubled)));
    if (!grown)
        return false;
    *buffer = grown;
    *capacity = doubled;
    return true;
}

} // namespace

int copyStream(std::istream& in, std::ostream& out)
{
    char chunk[kCopyChunk];
    for (;;) {
        in.read(chunk, kCopyChunk);
        std::streamsize got = in.gcount();
        // A short last chunk sets failbit yet still carries bytes, which get written. The next
        // read, on a failed stream, yields 0 bytes and ends the copy.
        if (in.fail() && got == 0)
            return 0;
        out.write(chunk, got);
        if (out.fail())
            return -1;
    }
}

int copyFile(const char* source, const char* destination)
{
    FdInStream in(openForReading(source));
    // Returning early lets in's destructor close the source descriptor.
    if (!in.is_open())
        return -1;
    FdOutStream out(openForRewrite(destination));
    if (!out.is_open())
        return -1;
    int result = copyStream(in, out);
    // Closing flushes the last buffered chunk, so only now are write errors fully known.
    if (out.close() != 0)
        result = -1;
    return result;
}

int appendFile(const char* path, std::ostream& out)
{
    FdInStream in(openForReading(path));
    // An input error on out is reported before anything is read.
    if (!in.is_open() || out.fail())
        return -1;
    return copyStream(in, out);
}

int file2str(const char* path, std::string& text, bool append)
{
    FdInStream in(openForReading(path));
    std::ostringstream collected;
    // The copy runs into a separate string, so text changes only once, with whatever was read.
    int result = (in.is_open() && copyStream(in, collected) == 0) ? 0 : -1;
    if (append)
        text += collected.str();
    else
        text = collected.str();
    return result;
}

int str2file(const char* path, const std::string& text)
{
    FdOutStream out(openForRewrite(path));
    if (!out.is_open())
        return -1;
    std::istringstream in(text);
    int result = copyStream(in, out);
    if (out.close() != 0)
        result = -1;
    return result;
}

int readFullFile(const char* path, char** buffer, int* capacity)
{
    int fd = openForReading(path);
    if (fd < 0)
        return -1;
    if (!*buffer) {
        *buffer = static_cast<char*>(malloc(kFirstCapacity));
        if (!*buffer) {
            close(fd);
            return -1;
        }
        *capacity = kFirstCapacity;
    }
    int length = 0;
    for (;;) {
        // The buffer grows before each read once full, so a read always has room and a spot stays
        // free for the NUL. For example, a 4096-byte file fills 4096 bytes, the buffer grows to
        // 8192, the next read returns 0, and the NUL goes at index 4096.
        if (length == *capacity && !growBuffer(buffer, capacity)) {
            close(fd);
            return -1;
        }
        ssize_t got = read(fd, *buffer + length, size_t(*capacity - length));
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0)
            break;
        length += int(got);
    }
    (*buffer)[length] = '\0';
    close(fd);
    return length;
}

int fentryExists(const char* path, int mask)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return 0;
    if (mask == 0)
        return 1;
    // Any one bit is enough; for example, mask S_IXUSR asks whether the owner may execute the
    // path.
    return (info.st_mode & unsigned(mask)) != 0 ? 1 : 0;
}

int setSshKey(const char* path, const std::string& key)
{
    // The three-character string includes the NUL, which a plain literal would end before.
    if (key.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return -1;
    {
        ifstreamEx keys(path, kKeyLineSize);
        if (keys.is_open()) {
            while (!keys.getline().fail()) {
                // An existing equal line makes the call succeed without writing.
                if (key == keys.buffer())
                    return 0;
            }
        }
    }
    // O_APPEND puts the line at the current end even if the file grew meanwhile; the mode applies
    // only when the file is created.
    FdOutStream out(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!out.is_open())
        return -1;
    out << key << "\n";
    // Both the close, which flushes, and the stream state from the insertions must be clean.
    return out.close() == 0 && out.good() ? 0 : -1;
}

int createExclusiveFile(const char* path)
{
    // O_EXCL with O_CREAT fails on any existing name, and O_NOFOLLOW keeps a symbolic link from
    // being followed.
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
