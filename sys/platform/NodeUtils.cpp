/*
 * Builds the node utilities from system calls, the shared directory removal, the confined-path
 * check and a child mail process. compareDestLocations relies on probedPath and FileRemover, so
 * any probe file it makes is gone when it returns. The two Outside path functions share
 * checkedServiceRoot, which must pass before any directory is made. send_email checks its header
 * fields, builds the text with mailText and collects the mailer's error lines with errorLines.
 * Failures leave the last error text for callers.
 */
#include "sys/platform/NodeUtils.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "common/HWExec.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/DirectoryRemoval.h"
#include "sys/internal/LineBreaks.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/FileRemover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

const int kServiceVE = 1;
// The client directories' parent in the agent's variable directory, as
// getClientDir makes it.
const char kClientParent[] = "tmp";
const char kUploads[] = "/uploads";

// path, or its nearest existing parent, after a new probe file was made
// there when the path did not exist (the remover takes it away). An
// existing name, a planted link included, is never opened.
std::string probedPath(const char* path, FileRemover& probe)
{
    // A null path becomes empty and is returned empty, which compareDestLocations takes as
    // undecided.
    std::string name = path ? path : "";
    while (!name.empty()) {
        // Trailing slashes go but "/" stays, so "/a/" is tried as "/a".
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        struct stat info;
        if (stat(name.c_str(), &info) == 0)
            break;
        // Exclusive creation fails on any existing name, so only a newly made file becomes the
        // probe.
        int fd = createExclusiveFile(name.c_str());
        if (fd >= 0) {
            close(fd);
            probe.setName(name);
            break;
        }
        // When neither stat nor creation succeeds, e.g. for /a/b/c under a missing /a/b, the walk
        // tries /a/b next, then /a.
        size_t slash = name.rfind('/');
        // The parent of "/x" is "/", of a bare name the working directory.
        name = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    }
    return name;
}

bool given(const char* text)
{
    return text && *text;
}

// The message as sendmail -t reads it.
std::string mailText(const char* to, const char* from, const char* subject, const char* body)
{
    std::string text = std::string("To: ") + to + "\n";
    if (given(from))
        text += std::string("From: ") + from + "\n";
    if (given(subject))
        text += std::string("Subject: ") + subject + "\n";
    return text + body;
}

// The standard error lines of a run, each followed by "\n".
std::string errorLines(GenExec& run)
{
    std::string lines;
    while (const char* line = run.gets(GenExec::STREAM_ERR))
        lines += std::string(line) + "\n";
    return lines;
}

// VE 1's root, once every existing directory of the client's upload
// directory below it has been found real; empty otherwise.
std::string checkedServiceRoot(const std::string& client)
{
    // The VE object from getVE is owned and released here; without veaccess there is no VE and the
    // result is empty.
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->getVE(kServiceVE) : nullptr);
    const char* root = ve ? ve->getVERoot() : nullptr;
    if (!root || !*root || !isValidClientName(client))
        return "";
    std::string inside = std::string(getAgentVarPath(kClientParent)) + "/" + client + kUploads;
    // Leading slashes are dropped so the check reads the path relative to the root:
    // /v/tmp/c/uploads becomes v/tmp/c/uploads.
    size_t first = inside.find_first_not_of('/');
    inside = first == std::string::npos ? "." : inside.substr(first);
    if (krasys_confined::checkRealDirectories(root, inside.c_str()) != 0)
        return "";
    return root;
}

} // namespace

int removeDirectory(const char* path)
{
    using krasys_files::RemovalStep;
    RemovalStep step = krasys_files::moveAsideAndRemove(path);
    switch (step) {
    case RemovalStep::kStarted: return 0;
    case RemovalStep::kNoName:
        setErrorMessage("can't generate tmp name : %s", strerror(errno));
        return -1;
    case RemovalStep::kStartFailed: {
        // The callee's reason is copied before setErrorMessage replaces it.
        std::string reason = getErrorMessage();
        setErrorMessage("can't run dir removing : %s", reason.c_str());
        return -1;
    }
    // These three steps fall through to the rename message below, with errno as the step left it.
    case RemovalStep::kRefused:
    case RemovalStep::kMissing:
    case RemovalStep::kRenameFailed: break;
    }
    setErrorMessage("can't rename dir : %s", strerror(errno));
    return -1;
}

int renameFile(const char* from, const char* to)
{
    if (rename(from, to) == 0)
        return 0;
    // errno is kept across setErrorMessage, which may change it.
    int saved = errno;
    setErrorMessage("%s", strerror(saved));
    errno = saved;
    return -1;
}

int mkDeepDir(const char* path, mode_t mode, int lastIsFile)
{
    if (!path)
        return -1;
    std::string whole = path;
    size_t end = whole.size();
    // With lastIsFile set the work stops at the last slash, and a name without one creates
    // nothing.
    if (lastIsFile) {
        size_t slash = whole.rfind('/');
        end = slash == std::string::npos ? 0 : slash;
    }
    // For example, /x/y/f with lastIsFile makes /x, then /x/y; a directory that exists gives
    // EEXIST and passes.
    size_t from = whole[0] == '/' ? 1 : 0;
    while (from < end) {
        size_t slash = whole.find('/', from);
        size_t cut = slash == std::string::npos || slash > end ? end : slash;
        if (mkdir(whole.substr(0, cut).c_str(), mode) != 0 && errno != EEXIST)
            return -1;
        from = cut + 1;
    }
    return 0;
}

int compareDestLocations(const char* first, const char* second)
{
    // The probes live until return, past both stat calls, and then remove their files.
    FileRemover firstProbe;
    FileRemover secondProbe;
    std::string one = probedPath(first, firstProbe);
    std::string other = probedPath(second, secondProbe);
    struct stat oneInfo;
    struct stat otherInfo;
    if (one.empty() || other.empty() || stat(one.c_str(), &oneInfo) != 0 ||
        stat(other.c_str(), &otherInfo) != 0)
        return -1;
    return oneInfo.st_dev == otherInfo.st_dev ? 0 : 1;
}

int isHostnameValid(const char* name)
{
    // The set is built once, on the first call, and each byte of name indexes it as unsigned.
    static const std::bitset<256> allowed = [] {
        std::bitset<256> set;
        for (const char* c = "1234567890.-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c;
             ++c)
            set.set(static_cast<unsigned char>(*c));
        return set;
    }();
    for (const char* c = name ? name : ""; *c; ++c)
        if (!allowed.test(static_cast<unsigned char>(*c)))
            return 0;
    return 1;
}

int getClientUploadDirOutside(const std::string& client, std::string* path)
{
    std::string root = checkedServiceRoot(client);
    if (root.empty())
        return -1;
    *path = root;
    // Only the upload-directory form sets ConfigSveRoot, after the check has passed; path already
    // holds the root when getClientUploadDir extends it.
    ConfigSveRoot = root;
    return getClientUploadDir(client, path);
}

int getStreamSocketPathOutside(const std::string& client, std::string* path)
{
    std::string root = checkedServiceRoot(client);
    if (root.empty())
        return -1;
    *path = root;
    return getStreamSocketPath(client, path);
}

int send_email(const char* to, const char* from, const char* subject, const char* body)
{
    if (!to || !body)
        return -1;
    using krasys_files::holdsLineBreak;
    // A sender starting with "-" would reach sendmail after -f as an option, and CR or LF would
    // add header lines.
    if (holdsLineBreak(to) || holdsLineBreak(from) || holdsLineBreak(subject) ||
        (from && from[0] == '-')) {
        setErrorMessage("send_email: invalid header");
        return -1;
    }
    const char* withSender[] = {krasys_paths::kSendmail, "-f", from, "-t", nullptr};
    const char* alone[] = {krasys_paths::kSendmail, "-t", nullptr};
    HWExec mailer;
    // Standard input and error are piped, and the -f form is used only with a non-empty sender.
    if (mailer.exec(GenExec::STREAM_IN | GenExec::STREAM_ERR, given(from) ? withSender : alone,
                    nullptr) != 0)
        return -1;
    std::string text = mailText(to, from, subject, body);
    // A mailer that stops reading is answered by its status below.
    mailer.puts(text.data(), static_cast<int>(text.size()));
    // Closing standard input ends the message, so the mailer can finish before its error lines are
    // read to the end.
    mailer.closefd(GenExec::STREAM_IN);
    std::string lines = errorLines(mailer);
    // Any non-zero status from wait fails, and the error lines collected above go into the
    // message.
    if (mailer.wait() == 0)
        return 0;
    setErrorMessage("send_email failed : %s", lines.c_str());
    return -1;
}
