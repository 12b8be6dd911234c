// The peer program of the local-command and ssh pipe tests.
//   peer reply [binary]  answers each message: target = the form it arrived
//                        in ("text" or "binary"), session = the remote command
//                        sshd passed; writes binary packets when asked by the
//                        argument or by the remote command "binary"
//   peer exit3           reads one message and exits with status 3
//   peer ignore-int      ignores SIGINT, then answers like reply
// With KRA_FAKE_SSH_DIR set it stands in for ssh: it writes its arguments
// (NUL-separated) to argv, SSH_ASKPASS, DISPLAY and the script's mode to env,
// runs the password script into password (unless KRA_FAKE_SSH_NO_ASKPASS is
// set), writes KRA_FAKE_SSH_CHUNKS (sizes separated by commas) as that many
// bytes of a running alphabet each, a pause after each, and exits with
// KRA_FAKE_SSH_EXIT (default 0); with KRA_FAKE_SSH_HOLD set it first reads
// its input until the link closes, so the link stays open meanwhile.
#include "common/AutoDestroy.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The packet magic 0xfedcba98 as it stands on the wire (little-endian).
const unsigned char kPacketMagic[4] = {0x98, 0xba, 0xdc, 0xfe};

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

// Reads the next whole frame from standard input into frame; false at the end.
bool readFrame(std::string& held, std::string& frame)
{
    for (;;) {
        int length =
            held.empty() ? 0 : KRAMessage::isComplete(&held[0], static_cast<int>(held.size()));
        if (length > 0) {
            frame = held.substr(0, static_cast<size_t>(length));
            held.erase(0, static_cast<size_t>(length));
            return true;
        }
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        held.append(buffer, static_cast<size_t>(n));
    }
}

bool sendMessage(KRAMessage* message, bool binary)
{
    if (binary) {
        char* bytes = nullptr;
        int length = 0;
        if (message->decode(&bytes, &length, nullptr) != 0)
            return false;
        bool ok = writeAll(STDOUT_FILENO, bytes, static_cast<size_t>(length));
        free(bytes);
        return ok;
    }
    char* text = message->toText(nullptr, false, std::string());
    if (!text)
        return false;
    bool ok = writeAll(STDOUT_FILENO, text, strlen(text) + 1);
    free(text);
    return ok;
}

int answer(bool binary)
{
    const char* remote = getenv("SSH_ORIGINAL_COMMAND");
    std::string command = remote ? remote : "";
    binary = binary || command == "binary";
    std::string held;
    std::string frame;
    while (readFrame(held, frame)) {
        bool arrivedBinary = frame.size() >= 4 && memcmp(frame.data(), kPacketMagic, 4) == 0;
        auto_destroy<KRAMessage> request(
            KRAMsgFactory::createNew(&frame[0], static_cast<int>(frame.size())));
        if (!request.get())
            return 2;
        std::string id;
        request->getID(&id);
        auto_destroy<KRAMessage> reply(KRAMsgFactory::createNew());
        if (!reply.get() || reply->create("packet") != 0 || reply->setID(id) != 0 ||
            reply->setVersion(KRA_PROTOCOL_VERSION) != 0 || reply->setOrigin("peer") != 0 ||
            reply->setTarget(arrivedBinary ? "binary" : "text") != 0 ||
            reply->setSession(command) != 0)
            return 2;
        if (!sendMessage(reply.get(), binary))
            return 2;
    }
    return 0;
}

int readOneThenExit()
{
    std::string held;
    std::string frame;
    readFrame(held, frame);
    return 3;
}

// The output of a remote shell as ssh passes it on: one write per chunk,
// apart in time so that each tends to arrive as a read of its own.
void writeChunks(const char* sizes)
{
    size_t written = 0;
    for (const char* at = sizes; *at;) {
        char* end = nullptr;
        long size = strtol(at, &end, 10);
        if (end == at)
            return;
        std::string chunk;
        for (long i = 0; i < size; ++i)
            chunk += static_cast<char>('a' + (written + chunk.size()) % 26);
        for (size_t done = 0; done < chunk.size();) {
            ssize_t n = write(STDOUT_FILENO, chunk.data() + done, chunk.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
        written += chunk.size();
        usleep(50000);
        at = *end == ',' ? end + 1 : end;
    }
}

int fakeSsh(const std::string& directory, int argc, char** argv)
{
    std::string arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(argv[i], strlen(argv[i]) + 1);
    const char* askpass = getenv("SSH_ASKPASS");
    const char* display = getenv("DISPLAY");
    std::string environment = std::string("SSH_ASKPASS=") + (askpass ? askpass : "(unset)") +
                              "\nDISPLAY=" + (display ? display : "(unset)") + "\n";
    struct stat info;
    if (askpass && lstat(askpass, &info) == 0) {
        char mode[32];
        snprintf(mode, sizeof(mode), "mode=%o\n", static_cast<unsigned>(info.st_mode & 07777));
        environment += mode;
    }
    if (!writeFile(directory + "/argv", arguments) || !writeFile(directory + "/env", environment))
        return 2;
    if (askpass && !getenv("KRA_FAKE_SSH_NO_ASKPASS")) {
        // The shell finds the path in the environment: quoted there, it
        // stays one word whatever its folders are named.
        FILE* script = popen("\"$SSH_ASKPASS\"", "r");
        if (!script)
            return 2;
        std::string password;
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), script)) > 0)
            password.append(buffer, n);
        if (pclose(script) != 0 || !writeFile(directory + "/password", password))
            return 2;
    }
    if (const char* chunks = getenv("KRA_FAKE_SSH_CHUNKS"))
        writeChunks(chunks);
    if (getenv("KRA_FAKE_SSH_HOLD")) {
        char buffer[4096];
        while (read(0, buffer, sizeof(buffer)) > 0) {
        }
    }
    const char* status = getenv("KRA_FAKE_SSH_EXIT");
    return status ? atoi(status) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* directory = getenv("KRA_FAKE_SSH_DIR"))
        return fakeSsh(directory, argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "reply")
        return answer(argc > 2 && std::string(argv[2]) == "binary");
    if (mode == "exit3")
        return readOneThenExit();
    if (mode == "ignore-int") {
        signal(SIGINT, SIG_IGN);
        return answer(false);
    }
    fprintf(stderr, "usage: %s reply [binary] | exit3 | ignore-int\n", argv[0]);
    return 2;
}
