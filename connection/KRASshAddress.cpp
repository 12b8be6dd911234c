/*
 * Builds the ssh invocation of a link, as one shell command string and as an argument vector, from
 * the address fields and a fixed set of options. It also prepares what a link needs before its
 * first use: a key pair made by ssh-keygen, and the upload of the public key by an ssh run that
 * takes its password from a one-shot askpass script. The fields are checked before the vector is
 * built. The password script deletes itself when ssh runs it; otherwise the caller removes it.
 */
#include "connection/KRASshAddress.h"
#include "connection/internal/KeyDirectory.h"

#include "common/ErrorMessage.h"
#include "connection/internal/ChildProcess.h"
#include "connection/internal/SshConfigWords.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Program names looked up in the search path unless set to a full path.
std::string KRASshAddress::sshPath = "ssh";
std::string KRASshAddress::ssh_keygenPath = "ssh-keygen";

namespace {

// The ssh options every link uses, in the order they are given: no
// pseudo-terminal, host keys pinned on first use, key before password.
const char kStrictHostKeys[] = "StrictHostKeyChecking accept-new";
const char kCheckHostIp[] = "CheckHostIP no";
const char kAuthentications[] = "PreferredAuthentications publickey,password,keyboard-interactive";

// A public key file must be shorter than this; the single read below cannot tell a longer file
// from one of exactly this size.
const size_t kPublicKeyLimit = 4096;

// True only for a non-empty text made of letters, digits and the characters in extra, not starting
// with '-', so it cannot be read as an option.
bool plainText(const std::string& text, const char* extra)
{
    if (text.empty() || text[0] == '-')
        return false;
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(extra, c))
            return false;
    }
    return true;
}

// Key type 0 gives "-1", 1 gives "-2"; any other type adds no protocol option.
const char* protocolOption(int keyType)
{
    return keyType == 0 ? "-1" : keyType == 1 ? "-2" : nullptr;
}

bool fileExists(const std::string& path)
{
    // With O_NOFOLLOW a symbolic link counts as absent, as does a file this process cannot read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Removes a password script that ssh did not run (it removes itself when run).
void removeScript(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

// Fills all eight bytes from getrandom, continuing after short reads and EINTR; false on any other
// failure or a zero-byte return.
bool randomWord(unsigned long long* value)
{
    char* bytes = reinterpret_cast<char*>(value);
    size_t got = 0;
    while (got < sizeof(*value)) {
        ssize_t n = getrandom(bytes + got, sizeof(*value) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

KRASshAddress::KRASshAddress() : keyPath(getKRDir() + "key")
{}

std::string KRASshAddress::getAddress()
{
    return host;
}

std::string KRASshAddress::getKeyType() const
{
    // Same mapping as protocolOption: 0 is rsa1, 1 is dsa, anything else rsa.
    return keyType == 0 ? "rsa1" : keyType == 1 ? "dsa" : "rsa";
}

int KRASshAddress::checkFields() const
{
    if (!plainText(host, ".-:")) {
        setErrorMessage("invalid ssh host \"%s\"", host.c_str());
        return -1;
    }
    if (!plainText(user, "._-")) {
        setErrorMessage("invalid ssh user \"%s\"", user.c_str());
        return -1;
    }
    if (!ciphers.empty() && !plainText(ciphers, "-@.,+^")) {
        setErrorMessage("invalid ssh cipher list \"%s\"", ciphers.c_str());
        return -1;
    }
    return 0;
}

// The extra text and the fields go into the string as they are, without quoting.
std::string KRASshAddress::getCommand(const std::string& extra)
{
    std::string command = sshPath + " " + extra;
    if (compress)
        command += " -C";
    if (quiet)
        command += " -q";
    if (!ciphers.empty())
        command += " -o \"Ciphers=" + ciphers + "\"";
    command += std::string(" -T -o \"") + kStrictHostKeys + "\"";
    command += std::string("  -o \"") + kCheckHostIp + "\"";
    // In double quotes like the others, unless the value carries its own.
    const std::string knownHosts = kraconnection_ssh::knownHostsOption(knownHostsPath());
    command += knownHosts.back() == '"' ? "  -o " + knownHosts : "  -o \"" + knownHosts + "\"";
    command += std::string("  -o \"") + kAuthentications + "\"";
    command += " -p " + std::to_string(port);
    if (!keyPath.empty())
        command += " -i " + keyPath;
    if (const char* protocol = protocolOption(keyType))
        command += std::string(" ") + protocol;
    command += " " + user + "@" + host + " ";
    if (binary)
        command += " binary";
    return command;
}

// Each option and value is its own element, so no shell quoting is needed; extra, when given, is
// one element.
int KRASshAddress::getArguments(const std::string& extra, std::vector<std::string>& argv)
{
    if (checkFields() != 0)
        return -1;
    argv = {sshPath};
    if (!extra.empty())
        argv.push_back(extra);
    if (compress)
        argv.push_back("-C");
    if (quiet)
        argv.push_back("-q");
    if (!ciphers.empty())
        argv.insert(argv.end(), {"-o", "Ciphers=" + ciphers});
    argv.insert(argv.end(), {"-T", "-o", kStrictHostKeys, "-o", kCheckHostIp, "-o",
                             kraconnection_ssh::knownHostsOption(knownHostsPath()), "-o",
                             kAuthentications, "-p", std::to_string(port)});
    if (!keyPath.empty())
        argv.insert(argv.end(), {"-i", keyPath});
    if (const char* protocol = protocolOption(keyType))
        argv.push_back(protocol);
    // The remote command follows the destination as separate trailing elements.
    argv.push_back(user + "@" + host);
    if (binary)
        argv.push_back("binary");
    return 0;
}

std::string KRASshAddress::knownHostsPath()
{
    return getKRDir() + "known_hosts";
}

std::vector<std::string> KRASshAddress::askPassEnvironment(const std::string& path)
{
    std::vector<std::string> overrides = {"SSH_ASKPASS=" + path};
    // ssh uses SSH_ASKPASS only when DISPLAY is set, so a placeholder is supplied when there is
    // none.
    if (!getenv("DISPLAY"))
        overrides.push_back("DISPLAY=dummy");
    return overrides;
}

int KRASshAddress::generateAskPass(std::string& path)
{
    // The counter and the random word keep two scripts made in the same second from sharing a
    // name.
    static std::atomic<unsigned> counter(0);
    path.clear();
    if (!KeyDirectory::isUsable())
        return -1;
    unsigned long long secret;
    if (!randomWord(&secret)) {
        setErrorMessage("no random bytes for a password script name");
        return -1;
    }
    char name[64];
    // For example counter 3 gives a name of the form "3_<seconds in hex>_<16 hex digits>".
    snprintf(name, sizeof(name), "%x_%lx_%016llx", counter.fetch_add(1),
             static_cast<long>(time(nullptr)), secret);
    std::string script = getKRDir() + name;
    // Mode 0500: the owner can read and run the script, nobody can write it.
    int fd = KeyDirectory::createFile(script, 0500);
    if (fd < 0) {
        setErrorMessage("cannot create password script %s: %s", script.c_str(), strerror(errno));
        return -1;
    }
    // printf, unlike the shell's echo, writes every byte of the password as it is.
    std::string text = "#!/bin/sh\nprintf '%s\\n' " + KeyDirectory::shellQuote(password) +
                       "\nrm -f " + KeyDirectory::shellQuote(script) + " ; exit\n";
    // A short write counts as failure, like a failed close, and the half-written script is
    // removed.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written) {
        unlink(script.c_str());
        setErrorMessage("cannot write password script %s", script.c_str());
        return -1;
    }
    path = script;
    return 0;
}

int KRASshAddress::getPublicKey(std::string* key)
{
    std::string path = getPublicKeyPath();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setErrorMessage("cannot open public key %s", path.c_str());
        return -1;
    }
    char buffer[kPublicKeyLimit];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    close(fd);
    // Fewer than two bytes, or a read that filled the whole buffer, is refused.
    if (n < 2 || static_cast<size_t>(n) >= sizeof(buffer)) {
        setErrorMessage("public key %s is unreadable, too short or too long", path.c_str());
        return -1;
    }
    // Only one trailing newline is dropped.
    if (buffer[n - 1] == '\n')
        --n;
    key->assign(buffer, static_cast<size_t>(n));
    return 0;
}

int KRASshAddress::generateKeys()
{
    if (KeyDirectory::contains(keyPath) && !KeyDirectory::isUsable())
        return -1;
    // A private key without its public half is removed and made again; both present means nothing
    // to do.
    if (fileExists(keyPath)) {
        if (fileExists(getPublicKeyPath()))
            return 0;
        unlink(keyPath.c_str());
    }
    // An empty passphrase, quiet output, and the key type from getKeyType.
    std::vector<std::string> argv = {ssh_keygenPath, "-N", "",      "-t",
                                     getKeyType(),   "-f", keyPath, "-q"};
    ChildProcess::Setup setup;
    setup.nullStdin = true;
    pid_t pid = ChildProcess::spawn(argv, ChildProcess::environmentWith({}), setup);
    int status = 0;
    // Success needs the child to be reaped (waitFor returning 1) and to exit normally with status
    // 0.
    if (pid < 0 || ChildProcess::waitFor(pid, -1, &status) != 1 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        setErrorMessage("%s could not make the key pair %s", ssh_keygenPath.c_str(),
                        keyPath.c_str());
        return -1;
    }
    return 0;
}

int KRASshAddress::uploadKeys()
{
    std::string key;
    if (getPublicKey(&key) != 0)
        return -1;
    // The key goes inside double quotes in the remote command, so a quote, a line break or a NUL
    // is refused.
    if (key.find_first_of(std::string("\"\n\r\0", 4)) != std::string::npos) {
        setErrorMessage("public key %s holds a quote or a line break", getPublicKeyPath().c_str());
        return -1;
    }
    // The remote command is the key command alone, whatever the link speaks.
    KRASshAddress link(*this);
    link.binary = false;
    std::vector<std::string> argv;
    if (link.getArguments("-n", argv) != 0)
        return -1;
    // Key type 0 adds " login", 1 adds " login2", others nothing.
    std::string login = keyType == 0 ? " login" : keyType == 1 ? " login2" : "";
    argv.push_back("agent key" + login + " \"" + key + "\";quit");

    std::string script;
    if (generateAskPass(script) != 0)
        return -1;
    ChildProcess::Setup setup;
    // A new session leaves ssh without a controlling terminal, so it asks the askpass script
    // instead of prompting.
    setup.newSession = true;
    pid_t pid =
        ChildProcess::spawn(argv, ChildProcess::environmentWith(askPassEnvironment(script)), setup);
    int status = 0;
    int waited = pid < 0 ? -1 : ChildProcess::waitFor(pid, -1, &status);
    removeScript(script); // still there when ssh did not ask for the password
    if (waited != 1) {
        setErrorMessage("cannot run %s to upload the key", sshPath.c_str());
        return -1;
    }
    // The exit code byte of the wait status; for example ssh exiting with 255 gives 255.
    return (status >> 8) & 0xff;
}

int KRASshAddress::getIpAddressByHostname(const std::string& host, std::string& address)
{
    struct addrinfo hints = {};
    // Only IPv4 results are asked for, and the first one is formatted.
    hints.ai_family = AF_INET;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return -1;
    char text[INET_ADDRSTRLEN];
    const struct sockaddr_in* first = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
    bool formatted = inet_ntop(AF_INET, &first->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    if (!formatted)
        return -1;
    address = text;
    return 0;
}
