/*
 * Reads and writes the node's VE and node configuration files for the direct access. Each get call
 * builds fresh in-memory buffers, reads files through updateConfig, which skips a file whose
 * modification time matches the entry's, and hands back a new object. Saving goes through
 * saveConfig, which feeds the old file's lines to the serializer and replaces the file in one
 * step.
 */
#include "sys/ve/KRAVEDirectSystem.h"

#include "common/ErrorMessage.h"
#include "common/internal/FileReplace.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAQOSList.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/NodeUtils.h"
#include "sys/ve/VEDirectLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

// A new file takes the mode other configuration files have.
const mode_t kNewFileMode = 0644;

} // namespace

int KRADirectFilePath::getModificationTime(time_t* out) const
{
    struct stat info;
    if (stat(getPath(), &info) != 0)
        return -1;
    *out = info.st_mtime;
    return 0;
}

// Paths are cached per node root and VE, so a root that changes mid-process gets its own entries;
// VE 101 gives the scripts directory under the root followed by "101.conf". Map nodes are never
// erased, so each returned pointer stays valid.
const char* DirectVEConfigPath::getPath() const
{
    // Per node root, so that a test's tree never hands out another's path;
    // entries are never removed, so the pointers live until exit.
    static std::map<std::string, std::map<int, std::string>> paths;
    std::map<int, std::string>& ofRoot = paths[krasys_paths::root()];
    auto found = ofRoot.find(m_veid);
    if (found == ofRoot.end())
        found = ofRoot
                    .emplace(m_veid, krasys_paths::onNode(krasys_paths::kKRScriptsDir) +
                                         std::to_string(m_veid) + ".conf")
                    .first;
    return found->second.c_str();
}

namespace {

// A new empty list on fresh buffers with the node configuration (may be
// absent), which the list copies; null when the buffers cannot be made.
KRAVEList* newNodeList(KRAVEDirectSystem& access)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(access.getAccessBufs());
    if (!bufs)
        return nullptr;
    std::unique_ptr<KRAKRConfig> node(access.getKRConfig());
    return new KRAVEList(bufs.get(), -1, node.get());
}

} // namespace

KRAVEList* KRAVEDirectSystem::getVEList()
{
    std::unique_ptr<KRAVEList> list(newNodeList(*this));
    if (!list)
        return nullptr;
    // The mask is passed by address, so the listing can change what updateVEInList is then asked
    // for.
    int mask = kVEUpdateAll;
    IDRangeArray ids;
    if (getVEIDsList(&mask, &ids) != 0)
        return nullptr;
    updateVEInList(*list, mask, ids);
    return list.release();
}

KRAVECore* KRAVEDirectSystem::getVE(int veid)
{
    std::unique_ptr<KRAVEList> list(newNodeList(*this));
    if (!list)
        return nullptr;
    IDRangeArray ids;
    ids.insert(veid);
    updateVEInList(*list, kVEUpdateAll & ~kVEUpdateComplete, ids);
    auto found = list->find(veid);
    if (found == list->end())
        return nullptr;
    std::unique_ptr<KRAVECore> ve(list->getVE(found.position()));
    // The entry is copied because the VE read from the list is deleted, with the list, when this
    // returns.
    return ve ? ve->copy() : nullptr;
}

KRAKRConfig* KRAVEDirectSystem::getKRConfig()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(getAccessBufs());
    if (!bufs)
        return nullptr;
    KRAConfigEntry entry;
    if (updateKRConfig(*bufs, entry, false) != 0)
        return nullptr;
    return new KRAKRConfig(bufs.get(), entry.offset);
}

int KRAVEDirectSystem::construct()
{
    // Set only after a successful initialisation, so every call after a failure runs it again.
    static bool initialised = false;
    if (initialised)
        return 0;
    KRAVOC* voc = KRAVOC::getVOC();
    if (voc == nullptr)
        return -1;
    // A vocabulary that could not be loaded before is tried again here.
    delete voc->read();
    int result = KRAQOSList::initIndexMap(*voc);
    voc->destroy();
    initialised = result == 0;
    return result;
}

KRAVEConfig* KRAVEDirectSystem::getVEConfigByPath(const char* path)
{
    return readByPath(
        path, [](KRAVMAccessBufs* bufs) { return KRADirectVEConfigPacker(bufs, nullptr); },
        [](KRAVMAccessBufs* bufs, int offset) { return new KRAVEConfig(nullptr, bufs, offset); });
}

int KRAVEDirectSystem::saveVEConfigByPath(const KRAVEConfig& config, const char* path,
                                          bool mustNotExist)
{
    if (path == nullptr)
        return -1;
    KRADirectVEConfigPacker packer(config, nullptr);
    return saveConfig(packer, KRADirectRawFilePath(path), mustNotExist);
}

KRAVMAccessBufs* KRAVEDirectSystem::getAccessBufs()
{
    return newInMemoryAccessBufs();
}

int KRAVEDirectSystem::updateConfig(KRAConfigEntry& entry, KRADirectConfigPacker& packer,
                                    const KRADirectFilePath& path, bool force)
{
    time_t mtime = 0;
    if (path.getModificationTime(&mtime) != 0)
        return -1;
    // An entry that already holds a record and carries the file's time, compared as 32 bits, is
    // left as it is and 1 is returned.
    if (!force && entry.offset != -1 && entry.mtime.time == static_cast<int32_t>(mtime))
        return 1;
    // Times are whole seconds: a file changed again later in this second
    // would keep this time, so it is remembered as older to be read again.
    if (mtime == time(nullptr))
        --mtime;
    std::ifstream in(path.getPath());
    if (!in)
        return -1;
    if (parseConfigFromStream(entry, packer, in) != 0)
        return -1;
    // The possibly lowered time is stored only after a successful parse; e.g. a file written and
    // read in second 1000 is stored as 999, so the next call sees a different time and reads it
    // again.
    entry.mtime.time = static_cast<int32_t>(mtime);
    return 0;
}

int KRAVEDirectSystem::saveConfig(KRADirectConfigPacker& packer, const KRADirectFilePath& path,
                                  bool mustNotExist)
{
    const char* target = path.getPath();
    std::ifstream old(target);
    // An existing but empty file does not count as existing, so mustNotExist refuses only a file
    // with content.
    if (mustNotExist && old && old.peek() != std::ifstream::traits_type::eof()) {
        setErrorMessage("VE config file already exists");
        return -36;
    }
    int replaced = kracommon_files::replaceFile(
        target,
        [&](std::iostream& out) {
            // The old file, when it opened, is passed so the serializer can carry over its lines;
            // a non-zero serializer result makes the replacement fail.
            return serializeConfigToStream(packer, out, old ? &old : nullptr, false) == 0;
        },
        kNewFileMode);
    // Only a failed rename sets errno's text here; other failures return -1 and leave the error
    // text untouched by this function.
    if (replaced == kracommon_files::kNotRenamed)
        setErrorMessage("%s", strerror(errno));
    return replaced == 0 ? 0 : -1;
}
