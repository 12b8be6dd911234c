// The VE action scripts of VECtl: files of the node's script directory, each
// named after the VE and the action.
#include "sys/ve/VECtl.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/FileUtils.h"
#include "common/internal/UniqueHandle.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/PlatformPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <set>

namespace {

using kracommon_files::UniqueFd;

constexpr char kCategory[] = "action_scripts";
constexpr mode_t kScriptMode = 0755;

// One path component of a safe alphabet, so that it names a file of the
// script directory and nothing beside or below it.
bool validName(const char* name)
{
    if (!name || !*name || *name == '.')
        return false;
    for (const char* c = name; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("_.-", *c))
            return false;
    return true;
}

// The checks every script operation starts with: 0, or its code with the text set.
int checkRequest(const KRAVECore& ve, const char* name)
{
    if (!validName(name)) {
        setErrorMessage("invalid action script name [%s]", name ? name : "");
        return -1;
    }
    if (!ve.isExisted()) {
        setErrorMessage("requested VE %d doesn't exist", ve.veid());
        return -21;
    }
    return 0;
}

// The parameters of the category; false when the vocabulary has none.
bool actionNames(std::set<std::string>& names)
{
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> cursor(voc.get() ? voc->readCategory(kCategory) : nullptr);
    if (!cursor)
        return false;
    do {
        std::string id;
        if (cursor->getID(&id) == 0)
            names.insert(id);
    } while (cursor->nextParameter() == 0);
    return true;
}

// The action of an entry "<veid>.<word>" of the VE, the whole name parsed
// (decimal digits only, a word without white space); empty otherwise.
std::string actionOf(const char* entry, unsigned veid)
{
    const char* end = entry + strlen(entry);
    unsigned number = 0;
    auto [dot, error] = std::from_chars(entry, end, number);
    if (error != std::errc() || dot == end || *dot != '.' || number != veid)
        return std::string();
    std::string word(dot + 1, end);
    for (char c : word)
        if (isspace(static_cast<unsigned char>(c)))
            return std::string();
    return word;
}

// Writes the whole text to the script, never through a link, and gives it
// its mode on the descriptor so that no umask takes bits away.
bool writeScript(const std::string& path, const std::string& text)
{
    UniqueFd fd(open(path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     kScriptMode));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int size = static_cast<int>(text.size());
    return size >= 0 && Write(fd.get(), text.data(), size) == size &&
           fchmod(fd.get(), kScriptMode) == 0 && close(fd.release()) == 0;
}

} // namespace

std::string VECtl::getScriptPath(const KRAVECore& ve, const char* name)
{
    return krasys_paths::onNode(krasys_paths::kKRScriptsDir) +
           std::to_string(static_cast<unsigned>(ve.veid())) + "." + (name ? name : "");
}

int VECtl::getScriptList(const KRAVECore& ve, std::vector<std::string>& names)
{
    kracommon_files::UniqueDir dir(
        opendir(krasys_paths::onNode(krasys_paths::kKRScriptsDir).c_str()));
    if (!dir) {
        setErrorMessage("invalid path to kr-scripts directory");
        return -1;
    }
    std::set<std::string> known;
    if (!actionNames(known))
        return -5;
    while (const dirent* entry = readdir(dir.get())) {
        std::string action = actionOf(entry->d_name, static_cast<unsigned>(ve.veid()));
        if (!action.empty() && known.count(action))
            names.push_back(action);
    }
    return 0;
}

int VECtl::setScript(const KRAVECore& ve, const char* name, const std::string& text)
{
    if (int refused = checkRequest(ve, name))
        return refused;
    const std::string path = getScriptPath(ve, name);
    if (text.empty()) {
        unlink(path.c_str());
        return 0;
    }
    if (writeScript(path, text))
        return 0;
    setErrorMessage("cannot write VE %d action script [%s]", ve.veid(), name);
    return -23;
}

int VECtl::getScript(const KRAVECore& ve, const char* name, std::string& text)
{
    if (int refused = checkRequest(ve, name))
        return refused;
    std::string content;
    if (file2str(getScriptPath(ve, name).c_str(), content) != 0) {
        setErrorMessage("cannot read VE %d action script [%s]", ve.veid(), name);
        return -22;
    }
    // Every line, the last one too, ends with a newline.
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    text += content;
    return 0;
}

int VECtl::delScript(const KRAVECore& ve, const char* name)
{
    if (int refused = checkRequest(ve, name))
        return refused;
    unlink(getScriptPath(ve, name).c_str());
    return 0;
}
