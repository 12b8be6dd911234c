/*
 * Finds, reads, writes, renames and removes VE sample configurations. Simple samples are files in
 * the node's scripts directory, named by a prefix and a suffix around the sample name. Special
 * samples are found through the node vocabulary's special category, where each parameter's "data"
 * holds the file path. Every call that builds a path checks the name first. samplePath picks the
 * lookup by kind, so reads and saves share it. Parsing and saving go through the direct access;
 * when it is absent, reads give null and writes give -1.
 */
#include "sys/ve/VESample.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/TemporaryFile.h"
#include "common/internal/UniqueHandle.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "sys/internal/PlatformPaths.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

const char kPrefix[] = "ve-";
const char kSuffix[] = ".conf-sample";
// The lengths come from sizeof less the terminating null, so "ve-" counts 3 and ".conf-sample"
// counts 12.
const size_t kPrefixLength = sizeof(kPrefix) - 1;
const size_t kSuffixLength = sizeof(kSuffix) - 1;
const char kSpecialCategory[] = "special_configs";
// The split tool's output is a small configuration file.
const unsigned kSplitOutputLimit = 100000;

// Marks a sample file being written; never part of a sample's name.
const char kTmpMark[] = "~tmp";

bool validName(const char* name)
{
    // The error text is set only on refusal, and a null name is reported as empty.
    if (name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
        std::strstr(name, kTmpMark) == nullptr && std::strcmp(name, ".") != 0 &&
        std::strcmp(name, "..") != 0)
        return true;
    setErrorMessage("invalid sample name '%s'", name ? name : "");
    return false;
}

// The sample name of a directory entry; empty when the entry is no sample
// name (a link or other non-regular file is checked by the caller).
std::string sampleNameOf(const char* entry)
{
    const size_t length = std::strlen(entry);
    // The length must exceed prefix plus suffix (15), so "ve-.conf-sample" gives nothing while
    // "ve-basic.conf-sample" gives "basic". "~tmp" is looked for only after the prefix.
    if (length <= kPrefixLength + kSuffixLength ||
        std::strncmp(entry, kPrefix, kPrefixLength) != 0 ||
        std::strcmp(entry + length - kSuffixLength, kSuffix) != 0 ||
        std::strstr(entry + kPrefixLength, kTmpMark) != nullptr)
        return std::string();
    return std::string(entry + kPrefixLength, length - kPrefixLength - kSuffixLength);
}

std::string samplePath(const char* name, int kind)
{
    std::string path;
    // Any kind other than kSpecial falls to the simple path. A failed lookup gives an empty
    // string, which callers take as no path.
    int found = kind == VESample::kSpecial ? VESample::getSpecialSamplePath(name, path)
                                           : VESample::getSimpleSamplePath(name, path);
    return found == 0 ? path : std::string();
}

} // namespace

int VESample::getSimpleSamplesList(std::vector<std::string>& names)
{
    const std::string dirPath = krasys_paths::onNode(krasys_paths::kKRScriptsDir);
    kracommon_files::UniqueDir dir(opendir(dirPath.c_str()));
    if (!dir)
        return -1;
    // Names are appended to whatever the vector already holds. The directory is closed by its
    // handle when the loop ends.
    while (const dirent* item = readdir(dir.get())) {
        std::string name = sampleNameOf(item->d_name);
        struct stat info;
        // lstat does not follow links, so a sample name that is a link, directory or other
        // non-regular file is skipped. The entry is joined to the directory path with no separator
        // added, the same way getSimpleSamplePath joins it.
        if (!name.empty() && lstat((dirPath + item->d_name).c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            names.push_back(name);
    }
    return 0;
}

int VESample::getSpecialSamplesList(std::vector<std::string>& names)
{
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> cursor(voc.get() ? voc->readCategory(kSpecialCategory)
                                                     : nullptr);
    if (!cursor) {
        setErrorMessage("can't read category '%s'", kSpecialCategory);
        return -1;
    }
    // The do-while reads the cursor's current parameter before the first nextParameter call. A
    // parameter whose id cannot be read is skipped and does not fail the listing.
    do {
        std::string id;
        if (cursor->getID(&id) == 0)
            names.push_back(id);
    } while (cursor->nextParameter() == 0);
    return 0;
}

int VESample::getSimpleSamplePath(const char* name, std::string& path)
{
    if (!validName(name))
        return -1;
    path = krasys_paths::onNode(krasys_paths::kKRScriptsDir) + kPrefix + name + kSuffix;
    return 0;
}

int VESample::getSpecialSamplePath(const char* name, std::string& path)
{
    if (!validName(name))
        return -1;
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> cursor(voc.get() ? voc->readParameter(name) : nullptr);
    std::string data;
    // path stays unchanged on each failure. A parameter of any other category is refused, so only
    // special samples resolve here.
    if (!cursor || !cursor->belongsTo(kSpecialCategory) || cursor->getValue(&data, "data") != 0)
        return -1;
    path = data;
    return 0;
}

KRAVEConfig* VESample::getVESampleConfig(const char* name, int kind)
{
    const std::string path = samplePath(name, kind);
    KRAVEDirect* direct = KRAVEAccess::direct();
    return path.empty() || direct == nullptr ? nullptr : direct->getVEConfigByPath(path.c_str());
}

int VESample::saveVESampleConfig(const char* name, int kind, const KRAVEConfig& config,
                                 bool mustNotExist)
{
    const std::string path = samplePath(name, kind);
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (path.empty() || direct == nullptr)
        return -1;
    return direct->saveVEConfigByPath(config, path.c_str(), mustNotExist);
}

int VESample::deleteSample(const char* name)
{
    std::string path;
    if (getSimpleSamplePath(name, path) != 0)
        return -1;
    // The name is always taken as a simple sample. When unlink fails, its cause is left in errno.
    return unlink(path.c_str()) == 0 ? 0 : -30;
}

int VESample::renameSample(const char* oldName, const char* newName, bool noOverwrite)
{
    std::string from, to;
    if (getSimpleSamplePath(oldName, from) != 0 || getSimpleSamplePath(newName, to) != 0)
        return -1;
    struct stat info;
    // stat follows links, so a link at the new name also counts as existing. Without noOverwrite,
    // rename replaces an existing target.
    if (noOverwrite && stat(to.c_str(), &info) == 0) {
        setErrorMessage("VE config file already exists");
        return -36;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : -31;
}

KRAVEConfig* VESample::getSplitNodeVESampleConfig(unsigned int count)
{
    const std::string number = std::to_string(count);
    const char* argv[] = {krasys_paths::kKrsplit, "-n", number.c_str(), nullptr};
    HWExec tool;
    // The sample is taken from the tool's error stream, capped at kSplitOutputLimit bytes. A
    // nonzero exec result gives null.
    if (tool.execWithError(argv, 0, kSplitOutputLimit) != 0)
        return nullptr;
    const std::string& output = tool.getOutput(GenExec::STREAM_ERR);
    const std::string prefix = krasys_paths::onNode(krasys_paths::kSampleTmpPrefix);
    TemporaryFile file(prefix.c_str(), 1);
    // When no temporary file was made, the prefix stands in as the path, so the error text still
    // names where the write was tried.
    const std::string path = file.getpath() ? file.getpath() : prefix;
    if (file.getpath() != nullptr)
        file.write(output.data(), static_cast<std::streamsize>(output.size())).flush();
    if (file.getpath() == nullptr || !file) {
        setErrorMessage("can't write to file '%s' : %m", path.c_str());
        return nullptr;
    }
    // The file is closed before parsing, so all the written text is in the file when
    // getVEConfigByPath reads the path.
    file.close();
    KRAVEDirect* direct = KRAVEAccess::direct();
    return direct == nullptr ? nullptr : direct->getVEConfigByPath(path.c_str());
}
