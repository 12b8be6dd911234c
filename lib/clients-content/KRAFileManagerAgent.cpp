/*
 * Builds the file manager's "filem" command messages for one VE. Every operation opens its command
 * through beginFilem. That writes the VE id, the directory kept by init and cd, and the
 * credentials, then the paths and, for most commands, the wildcard flag. The operation adds its
 * own elements and ends the command, passing a parser when an answer fills the caller's output.
 * Uploads and downloads first require a non-empty file list without null entries, and an
 * asynchronous handler. createSocket sends a separate "file_transfer" command without this header.
 */
#include "lib/clients-content/KRAFileManagerAgent.h"

#include "lib/clients-content/KRAFileDownloadInfo.h"
#include "lib/clients-content/KRAFileFilter.h"
#include "lib/clients-content/KRAFileManagerAnswers.h"
#include "lib/clients-content/KRAFileStreamAnswers.h"
#include "lib/clients-content/KRAFileUploadInfo.h"
#include "lib/clients-content/KRAFilesParser.h"
#include "lib/clients-content/KRAURI.h"
#include "lib/clients-content/internal/ContentCursor.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <cctype>
#include <memory>

using namespace kralib_content;

namespace {

// A path that starts with this prefix replaces the directory, as an absolute path does; sizeof
// less one leaves the terminator out of the compared length.
const char kSessionPrefix[] = "$SESSION$";

bool isSlash(char c)
{
    // Both separators count, so Windows-style paths are recognised too.
    return c == '/' || c == '\\';
}

void putUser(KRAMessageIterator* it, const KRANameID& user)
{
    // A name goes under the user element, a numeric id under the uid element.
    if (user.isName())
        it->putValue(user.getName(), EL_USER);
    else
        it->putValue(user.getID(), EL_UID);
}

void putGroup(KRAMessageIterator* it, const KRANameID& group)
{
    if (group.isName())
        it->putValue(group.getName(), EL_GROUP);
    else
        it->putValue(group.getID(), EL_GID);
}

// putValue sets the first child of a name: repeated elements get a new
// child each.
void addBytes(KRAMessageIterator* it, int id, const std::string& bytes)
{
    // If the child cannot be made, nothing is added and no seekUp is done.
    if (it->newChild(id, 0) != 0)
        return;
    it->putValueBase64(bytes, 0);
    it->seekUp();
}

// Unlike putGroup, each call makes a new child, so the primary group and every further group
// appear as separate elements.
void addGroup(KRAMessageIterator* it, const KRANameID& group)
{
    int id = group.isName() ? EL_GROUP : EL_GID;
    if (it->newChild(id, 0) != 0)
        return;
    if (group.isName())
        it->putValue(group.getName(), 0);
    else
        it->putValue(group.getID(), 0);
    it->seekUp();
}

void putPaths(KRAMessageIterator* it, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        addBytes(it, EL_PATH, path);
}

void putFlag(KRAMessageIterator* it, int id, bool on)
{
    // A false flag writes nothing at all; only a set flag adds its element.
    if (on)
        addMarker(it, id);
}

// Absent for 0, single_fs inside for 1, empty for any other value.
void putUsage(KRAMessageIterator* it, KRAFileManager::UsageMethod usage)
{
    if (usage == KRAFileManager::NoUsage || it->newChild(EL_USAGE, 0) != 0)
        return;
    if (usage == KRAFileManager::UsageSingleFS)
        addMarker(it, EL_SINGLE_FS);
    it->seekUp();
}

// One flag per requested field; the type bit writes nothing.
void putInfo(KRAMessageIterator* it, unsigned int fields)
{
    // E.g. fields 0x42 adds the mode and size flags. The EL_INFO element itself is written even
    // when fields is 0.
    static const struct {
        unsigned int bit;
        int id;
    } kFlags[] = {{0x2, EL_MODE},   {0x4, EL_USER},    {0x8, EL_UID},
                  {0x10, EL_GROUP}, {0x20, EL_GID},    {0x40, EL_SIZE},
                  {0x80, EL_DATE},  {0x100, EL_LINKS}, {0x200, EL_LINK_NAME}};
    if (it->newChild(EL_INFO, 0) != 0)
        return;
    for (const auto& flag : kFlags)
        putFlag(it, flag.id, (fields & flag.bit) != 0);
    it->seekUp();
}

void putFilter(KRAMessageIterator* it, const KRAFileFilter& filter)
{
    if (it->newChild(EL_FILTER, 0) != 0)
        return;
    // Each part is written only when its valid bit is set, so its field's value is ignored
    // otherwise.
    if (filter.isValid(KRAFileFilter::TypeBit))
        it->putValue(filter.type, EL_TYPE);
    if (filter.isValid(KRAFileFilter::NameBit))
        it->putValueBase64(filter.name, EL_NAME);
    if (filter.isValid(KRAFileFilter::BlockBit))
        it->putValueBase64(filter.block, EL_BLOCK);
    if (filter.isValid(KRAFileFilter::StartDateBit))
        it->putValueTime(filter.startDate, EL_START_DATE);
    if (filter.isValid(KRAFileFilter::EndDateBit))
        it->putValueTime(filter.endDate, EL_END_DATE);
    if (filter.isValid(KRAFileFilter::MinSizeBit))
        it->putValueLongLong(filter.minSize, EL_MIN_SIZE);
    if (filter.isValid(KRAFileFilter::MaxSizeBit))
        it->putValueLongLong(filter.maxSize, EL_MAX_SIZE);
    if (filter.isValid(KRAFileFilter::UserBit)) {
        // E.g. a mask of 0x6 (UserBit and UidRangeBit) sends the uid range, while 0x4 alone sends
        // nothing about the user.
        if (filter.isValid(KRAFileFilter::UidRangeBit)) {
            it->putValue(filter.startUid, EL_START_UID);
            it->putValue(filter.endUid, EL_END_UID);
        } else {
            putUser(it, filter.user);
        }
    }
    if (filter.isValid(KRAFileFilter::GroupBit)) {
        if (filter.isValid(KRAFileFilter::GidRangeBit)) {
            it->putValue(filter.startGid, EL_START_GID);
            it->putValue(filter.endGid, EL_END_GID);
        } else {
            putGroup(it, filter.group);
        }
    }
    it->seekUp();
}

} // namespace

KRAFileManagerAgent::KRAFileManagerAgent(KRANodeGeneric* node, int veid, const std::string& cwd,
                                         bool wildcard)
    : KRARequestModificatorImpl<KRAFileManager>(node, "filem")
{
    // No credentials are given here, so m_credentials keeps its default value.
    init(cwd, veid, nullptr, wildcard);
}

KRAFileManagerAgent::~KRAFileManagerAgent()
{}

int KRAFileManagerAgent::init(const std::string& cwd, int veid,
                              const KRAUserCredentials* credentials, bool wildcard)
{
    m_veid = veid;
    // The directory is reset to the root before cd, so a relative cwd is joined onto the root and
    // not onto an older directory.
    m_directory = "/";
    cd(cwd);
    m_wildcard = wildcard;
    // A null credentials pointer leaves the earlier credentials in place.
    if (credentials)
        m_credentials = *credentials;
    return 0;
}

void KRAFileManagerAgent::cd(const std::string& path)
{
    // Nothing is normalised: from /home, cd("docs") gives /home/docs and cd("..") gives /home/..,
    // which is sent as is.
    if (path.compare(0, sizeof(kSessionPrefix) - 1, kSessionPrefix) == 0 || isAbsolutePath(path))
        m_directory = path;
    else
        m_directory += "/" + path;
}

bool KRAFileManagerAgent::isAbsolutePath(const std::string& path)
{
    if (path.empty())
        return false;
    if (isSlash(path[0]))
        return true;
    // A drive letter counts only alone or followed by a separator: C: and C:\x are absolute, while
    // C:x goes on to the URI check.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
        (path.size() == 2 || isSlash(path[2])))
        return true;
    // Anything else is absolute only when KRAURI accepts it as a URI.
    KRAURI uri;
    uri.setUri(path);
    return uri.isValid();
}

void KRAFileManagerAgent::putCommonHeader(KRAMessageIterator* it)
{
    // Every filem command begins with these elements, in this order.
    it->putValue(m_veid, EL_VEID);
    it->putValueBase64(m_directory, EL_CWD);
    putCred(it);
}

// User, primary group, further groups in order, umask.
void KRAFileManagerAgent::putCred(KRAMessageIterator* it)
{
    if (it->newChild(EL_CRED, 0) != 0)
        return;
    putUser(it, m_credentials.user);
    addGroup(it, m_credentials.group);
    for (const KRANameID& group : m_credentials.groups)
        addGroup(it, group);
    // The umask comes last, after all the groups.
    it->putValue(m_credentials.umask, EL_UMASK);
    it->seekUp();
}

void KRAFileManagerAgent::putWildcard(KRAMessageIterator* it)
{
    putFlag(it, EL_WILDCARD, m_wildcard);
}

namespace {

// A cursor on the new command element after the header, the paths and (when
// the command takes it) the wildcard flag, or null.
KRAMessageIterator* beginFilem(KRAFileManagerAgent* agent, int command,
                               const std::vector<std::string>* paths, bool wildcard)
{
    KRAMessageIteratorPtr it(agent->beginCommand(command, 0));
    // When this fails, callers get null, add nothing and still end the command.
    if (!it)
        return nullptr;
    agent->putCommonHeader(it.get());
    if (paths)
        putPaths(it.get(), *paths);
    if (wildcard)
        agent->putWildcard(it.get());
    // release passes the cursor on to the caller's own smart pointer.
    return it.release();
}

} // namespace

int KRAFileManagerAgent::list(KRAFileList* out, const std::vector<std::string>& paths,
                              KRAFileFilters* filters, UsageMethod usage, bool recursively,
                              bool followLinks, unsigned int fields)
{
    // After the header come the paths and wildcard, then usage, follow-links, recursive, info
    // fields and each filter in turn.
    KRAMessageIteratorPtr it(beginFilem(this, EL_LIST, &paths, true));
    if (it) {
        putUsage(it.get(), usage);
        putFlag(it.get(), EL_FOLLOW_LINKS, followLinks);
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        putInfo(it.get(), fields);
        // A null filter list and null entries are skipped.
        if (filters)
            for (const KRAFileFilter* filter : *filters)
                if (filter)
                    putFilter(it.get(), *filter);
    }
    return endCommandWithAnswer(new KRAFilesParser(out));
}

int KRAFileManagerAgent::stat(KRAFileList* out, const std::vector<std::string>& paths,
                              UsageMethod usage, bool followLinks)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_STAT, &paths, true));
    // stat sends no info fields or filters, only usage and follow-links.
    if (it) {
        putUsage(it.get(), usage);
        putFlag(it.get(), EL_FOLLOW_LINKS, followLinks);
    }
    return endCommandWithAnswer(new KRAFilesParser(out));
}

int KRAFileManagerAgent::readlink(const std::string& path, std::string& target)
{
    // readlink takes one path and no wildcard, and its answer is written into target.
    KRAMessageIteratorPtr it(beginFilem(this, EL_READLINK, nullptr, false));
    if (it)
        addBytes(it.get(), EL_PATH, path);
    return endCommandWithAnswer(new KRAReadLinkParser(target));
}

int KRAFileManagerAgent::search(KRAFileList* out, const std::vector<std::string>& paths,
                                const std::string& block, long long offset, bool backward)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_SEARCH, &paths, true));
    if (it) {
        it->putValueBase64(block, EL_BLOCK);
        it->putValueLongLong(offset, EL_OFFSET);
        // backward is only a flag; the offset is always sent, 0 included.
        putFlag(it.get(), EL_BACKWARD, backward);
    }
    return endCommandWithAnswer(new KRAFilesParser(out));
}

int KRAFileManagerAgent::move(const std::vector<std::string>& paths, const std::string& destination,
                              bool force)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_MOVE, &paths, true));
    if (it) {
        it->putValueBase64(destination, EL_DST_PATH);
        putFlag(it.get(), EL_FORCE, force);
    }
    // These commands end without an answer parser.
    return endCommand();
}

int KRAFileManagerAgent::remove(const std::vector<std::string>& paths, bool recursively, bool force)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_REMOVE, &paths, true));
    if (it) {
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        putFlag(it.get(), EL_FORCE, force);
    }
    return endCommand();
}

int KRAFileManagerAgent::copy(const std::vector<std::string>& paths, const std::string& destination,
                              bool recursively, bool force)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_COPY, &paths, true));
    if (it) {
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        putFlag(it.get(), EL_FORCE, force);
        // Here the destination follows the flags, while move writes it before them.
        it->putValueBase64(destination, EL_DST_PATH);
    }
    return endCommand();
}

int KRAFileManagerAgent::mkdir(const std::vector<std::string>& paths, int mode, bool recursively)
{
    // mkdir sends no wildcard flag, unlike chmod below.
    KRAMessageIteratorPtr it(beginFilem(this, EL_MKDIR, &paths, false));
    if (it) {
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        it->putValue(mode, EL_MODE);
    }
    return endCommand();
}

int KRAFileManagerAgent::chmod(const std::vector<std::string>& paths, int mode, bool recursively)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_CHMOD, &paths, true));
    if (it) {
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        it->putValue(mode, EL_MODE);
    }
    return endCommand();
}

int KRAFileManagerAgent::chown(const std::vector<std::string>& paths, const KRANameID* user,
                               const KRANameID* group, bool recursively, bool followLinks)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_CHOWN, &paths, true));
    if (it) {
        putFlag(it.get(), EL_RECURSIVELY, recursively);
        putFlag(it.get(), EL_FOLLOW_LINKS, followLinks);
        // A null user or group is left out of the owner element; when both are null, the element
        // is empty.
        if (it->newChild(EL_OWNER, 0) == 0) {
            if (user)
                putUser(it.get(), *user);
            if (group)
                putGroup(it.get(), *group);
            it->seekUp();
        }
    }
    return endCommand();
}

int KRAFileManagerAgent::link(const std::string& path, const std::string& name, bool symbolic,
                              bool force)
{
    KRAMessageIteratorPtr it(beginFilem(this, EL_LINK, nullptr, false));
    if (it) {
        // path goes in a child of its own, as in the path list, while name is a plain base64
        // value.
        addBytes(it.get(), EL_PATH, path);
        putFlag(it.get(), EL_FORCE, force);
        putFlag(it.get(), EL_SYMBOLIC, symbolic);
        it->putValueBase64(name, EL_NAME);
    }
    return endCommand();
}

namespace {

// A stream needs at least one file and an asynchronous connection.
template <typename Info>
bool streamable(KRARequest* request, const std::vector<Info*>* files)
{
    // E.g. a list of two files whose second entry is null is refused with an invalid-parameters
    // error.
    bool given = files && !files->empty() &&
                 std::find(files->begin(), files->end(), nullptr) == files->end();
    if (!given) {
        request->setInvalidParamsErr();
        return false;
    }
    // Any result of requireAsyncHandler other than 0 makes the call fail.
    return request->requireAsyncHandler() == 0;
}

void putUploadFile(KRAMessageIterator* it, const KRAFileUploadInfo& file)
{
    if (it->newChild(EL_FILE, 0) != 0)
        return;
    it->putValueBase64(file.remotePath, EL_PATH);
    it->putValueLongLong(file.size, EL_SIZE);
    // The offset is sent only when the upload does not start from the beginning; the size is
    // always sent.
    if (!file.fromStart)
        it->putValueLongLong(file.offset, EL_OFFSET);
    it->putValue(file.mode, EL_MODE);
    it->seekUp();
}

void putDownloadFile(KRAMessageIterator* it, const KRAFileDownloadInfo& file)
{
    if (it->newChild(EL_FILE, 0) != 0)
        return;
    it->putValueBase64(file.remotePath, EL_PATH);
    // Only positive values are sent: offset 0, size 0 and size -1 (the whole file) are all left
    // out.
    if (file.offset > 0)
        it->putValueLongLong(file.offset, EL_OFFSET);
    if (file.size > 0)
        it->putValueLongLong(file.size, EL_SIZE);
    it->seekUp();
}

} // namespace

int KRAFileManagerAgent::upload(std::vector<KRAFileUploadInfo*>* files)
{
    // Nothing is sent when streamable refuses the list.
    if (!streamable(this, files))
        return -1;
    KRAMessageIteratorPtr it(beginFilem(this, EL_UPLOAD, nullptr, false));
    if (it) {
        for (const KRAFileUploadInfo* file : *files)
            putUploadFile(it.get(), *file);
    }
    // The parser is given the same vector and the VE id.
    return endCommandWithAnswer(new KRAUploadParser(files, m_veid));
}

int KRAFileManagerAgent::download(std::vector<KRAFileDownloadInfo*>* files)
{
    if (!streamable(this, files))
        return -1;
    KRAMessageIteratorPtr it(beginFilem(this, EL_DOWNLOAD, nullptr, false));
    if (it) {
        for (const KRAFileDownloadInfo* file : *files)
            putDownloadFile(it.get(), *file);
    }
    return endCommandWithAnswer(new KRADownloadParser(files, m_veid));
}

int KRAFileManagerAgent::createSocket()
{
    // Unlike the filem commands, this one carries no VE id, directory or credentials, only a data
    // element with the create-socket marker.
    KRAMessageIteratorPtr it(
        beginCommand(KRA_REQUEST_NO_DATA | KRA_REQUEST_UNWRAPPED, "file_transfer"));
    if (it && it->newChild(EL_DATA, 0) == 0)
        addMarker(it.get(), EL_CREATE_SOCKET);
    return endCommandWithAnswer(new KRACreateSocketParser());
}
