/*
 * Drives another node's login shell over ssh to install files. Each operation sends one command
 * line ending in "exit $?", reads everything the shell prints until it ends, and judges its exit
 * status. A copy streams the file's bytes right after the command line as the remote cat's input,
 * then ends only the sending half of the socket so cat sees end of input. Caller values enter
 * commands as single shell-quoted words, formatted in the C locale.
 */
#include "sys/node/KRADistributionPipe.h"

#include "common/ErrorMessage.h"
#include "common/internal/CLocale.h"
#include "common/internal/Clock.h"
#include "common/internal/UniqueHandle.h"
#include "connection/internal/KeyDirectory.h"
#include "sys/node/internal/DistributionOutput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One single-quoted word, so the remote shell takes blanks, quotes and dollars in the text
// literally.
std::string quoted(const char* text)
{
    return KeyDirectory::shellQuote(text);
}

} // namespace

KRADistributionPipe* KRADistributionPipe::create(KRASshAddress& address)
{
    KRADistributionPipe* pipe = new KRADistributionPipe;
    pipe->setMessageType(false);
    if (pipe->connect(address) == 0)
        return pipe;
    // The destructor is protected, so a pipe whose connection failed is released through destroy.
    pipe->destroy();
    return nullptr;
}

int KRADistributionPipe::writeAll(const char* data, size_t length)
{
    while (length > 0) {
        // write may send less than asked; the loop moves past each partial write, and zero or a
        // failure ends it with -1.
        int written = write(data, static_cast<int>(length));
        if (written <= 0)
            return -1;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int KRADistributionPipe::sendBashCommand(const char* format, ...)
{
    // One byte more than kMaxCommand holds vsnprintf's terminating null; length is the full
    // formatted length, so a value above 8191 means the text was cut.
    char command[kMaxCommand + 1];
    va_list args;
    va_start(args, format);
    // The remote shell reads the caller's numbers as the C locale writes them.
    const kracommon_locale::CLocaleScope cText;
    int length = vsnprintf(command, sizeof(command), format, args);
    va_end(args);
    if (length < 0 || length > kMaxCommand) {
        setErrorMessage("remote command too long");
        return -1;
    }
    // A short write counts as failure, since the command must reach the shell whole.
    if (write(command, length) != length) {
        setErrorMessage("can't send the remote command : %s", strerror(errno));
        return -1;
    }
    return 0;
}

int KRADistributionPipe::copyFileToRemoteNode(const char* local, const char* remote, bool append,
                                              const char* owner, int mode)
{
    // The remote cat takes every byte after the command's line end: the
    // shell reads its commands a byte at a time from a pipe.
    std::string path = quoted(remote);
    // dirname's result makes the parent directory, ">>" appends and ">" truncates, and mode goes
    // out in octal (0644 as 644); "exit $?" ends the shell with the chain's status, so a failed
    // mkdir, cat, chown or chmod gives -1.
    if (sendBashCommand("mkdir -p -- \"$(dirname -- %s)\" && cat %s %s && chown -- %s: %s && "
                        "chmod -- %o %s; exit $?; \n",
                        path.c_str(), append ? ">>" : ">", path.c_str(), quoted(owner).c_str(),
                        path.c_str(), static_cast<unsigned>(mode), path.c_str()) != 0)
        return -1;
    // The UniqueFd closes the local file on every return path.
    kracommon_files::UniqueFd file(::open(local, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        setErrorMessage("can't open '%s' : %s", local, strerror(errno));
        return -1;
    }
    char chunk[kChunk];
    for (;;) {
        ssize_t count = ::read(file.get(), chunk, sizeof(chunk));
        // An interrupted read is retried; zero bytes means end of file and ends the loop.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            setErrorMessage("can't read '%s' : %s", local, strerror(errno));
            return -1;
        }
        if (count == 0)
            break;
        if (writeAll(chunk, static_cast<size_t>(count)) != 0) {
            setErrorMessage("can't send '%s' : %s", local, strerror(errno));
            return -1;
        }
    }
    kracommon_clock::sleep(kSettleSeconds);
    // ssh reads and writes one socket: ending only our sending half lets the
    // remote cat see the end of its input while the answer can still come.
    if (shutdown(getWriteHandle(), SHUT_WR) != 0) {
        setErrorMessage("can't end the remote input : %s", strerror(errno));
        return -1;
    }
    // The copy counts only when the remote chain's status is 0.
    return waitResponse(false);
}

int KRADistributionPipe::runRemoteScript(const char* command)
{
    // "exit $?" ends the shell with the command's own status, which waitResponse then reads.
    if (sendBashCommand("%s; exit $?; \n", command) != 0)
        return -1;
    return waitResponse(false);
}

int KRADistributionPipe::waitResponse(bool ignoreStatus)
{
    krasys_distribution::OutputKeeper output;
    char buffer[kChunk];
    for (;;) {
        // Reads until end of output or an error; the text is kept only for the failure message.
        int count = read(buffer, kChunk);
        if (count <= 0)
            break;
        output.add(buffer, static_cast<size_t>(count));
    }
    close(-1);
    int status = 0;
    if (getExitCode(&status) != 0) {
        setErrorMessage("can't get exit code after process termination");
        return -1;
    }
    // With ignoreStatus any status that could be read passes; otherwise only 0, and the error
    // carries the status and the kept output.
    if (ignoreStatus || status == 0)
        return 0;
    setErrorMessage("non successfull ssh call (exit code %d) :\n%s", status, output.text().c_str());
    return -1;
}
