#include "sys/services/MountsM.h"

#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/MountTable.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/services/internal/MountLines.h"
#include "sys/ve/VECtl.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/TemporaryFile.h"
#include "common/internal/FileReplace.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

using kracommon_files::UniqueFd;

const MntAction Mnt_actions[2] = {
    {"mount", "mount", "-n -t %3$s %1$s $VE_ROOT%2$s"},
    {"umount", "umount", "$VE_ROOT%2$s"},
};

namespace {

const char kVERootWord[] = "$VE_ROOT";
const unsigned kToolOutputLimit = 100000;
// Room for one fstab entry; no fstab line of a node comes near it.
const int kFstabEntrySize = 65536;

// The node's placeholder VE is the one rooted at "/".
bool isNode(const char* root)
{
    return strcmp(root, "/") == 0;
}

// The root followed by a mount point, without the doubled "/" of the node.
std::string fullPath(const char* root, const std::string& point)
{
    std::string path = root;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + point;
}

// Each line of the file, of any length; false when it cannot be opened.
bool eachLine(const std::string& path, const std::function<void(const std::string&)>& take)
{
    std::ifstream in(path);
    if (!in.is_open())
        return false;
    for (std::string line; std::getline(in, line);)
        take(line);
    return true;
}

// Each entry of the node's fstab; false when it cannot be opened.
bool eachFstabEntry(const std::function<void(const mntent&)>& take)
{
    kracommon_files::UniqueMountTable file(
        setmntent(krasys_paths::onNode(krasys_paths::kFstab).c_str(), "re"));
    if (!file)
        return false;
    std::vector<char> buffer(kFstabEntrySize);
    mntent entry;
    while (getmntent_r(file.get(), &entry, buffer.data(), kFstabEntrySize))
        take(entry);
    return true;
}

bool holds(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The format of an action with its %1$s, %2$s and %3$s filled in.
std::string filled(const char* format, const KRADevMountInfo& info)
{
    const std::string* values[] = {&info.device, &info.point, &info.filesystem};
    std::string text;
    for (const char* at = format; *at; ++at) {
        if (at[0] == '%' && at[1] >= '1' && at[1] <= '3' && strncmp(at + 2, "$s", 2) == 0) {
            text += *values[at[1] - '1'];
            at += 3;
        } else {
            text += *at;
        }
    }
    return text;
}

// Whether one of the comma-separated types is "auto" or a known file system.
bool usableType(const std::string& types, const std::vector<std::string>& filesystems)
{
    size_t start = 0;
    for (;;) {
        size_t comma = types.find(',', start);
        std::string type = types.substr(start, comma == std::string::npos ? comma : comma - start);
        if (type == "auto" || holds(filesystems, type))
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

// The kernel's mounts of the VE (of the node: all but the VEs'), relative
// to its root. False when the table cannot be read.
bool readKernelMounts(const char* root, const std::string& vePrefix, const KRADeviceInfo& devices,
                      std::vector<KRADevMountInfo>& list)
{
    const bool node = isNode(root);
    const std::string rootText = root;
    std::string device, point, type;
    return eachLine(krasys_paths::onNode(krasys_paths::kMounts), [&](const std::string& line) {
        if (!krasys_files::readMountTableLine(line, device, point, type))
            return;
        if (node ? point.compare(0, vePrefix.size(), vePrefix) == 0
                 : point.size() <= rootText.size() ||
                       point.compare(0, rootText.size(), rootText) != 0 ||
                       point[rootText.size()] != '/')
            return;
        if (!includedInInfo(devices, device))
            return;
        insertUnique(list, KRADevMountInfo(device, node ? point : point.substr(rootText.size()),
                                           type, false, true, 0));
    });
}

// The permanent mounts of the VE's mount script: marks those listed, adds
// the others. A missing script adds nothing.
void readScriptMounts(const KRAVECore& ve, const KRADeviceInfo& devices,
                      std::vector<KRADevMountInfo>& list)
{
    eachLine(VECtl::getScriptPath(ve, Mnt_actions[0].name), [&](const std::string& text) {
        std::string line = krasys_services::trimmedLine(text);
        KRADevMountInfo parsed("", "", "auto", false, false, 0);
        if (iscomment(line) || MountsM::readMountStr(line, 0, parsed) != 0 ||
            !includedInInfo(devices, parsed.device))
            return;
        auto found = std::find_if(list.begin(), list.end(), CompareName(parsed));
        if (found != list.end())
            found->permanent = true;
        else
            list.push_back(parsed);
    });
}

// The node's fstab entries of known types: listed when missing (active only
// for "/"), permanent unless "noauto".
bool readFstabMounts(const KRADeviceInfo& devices, std::vector<KRADevMountInfo>& list)
{
    return eachFstabEntry([&](const mntent& entry) {
        if (!usableType(entry.mnt_type, devices.filesystems))
            return;
        const std::string point = entry.mnt_dir;
        auto found = std::find_if(list.begin(), list.end(), CompareName(point));
        if (found == list.end()) {
            list.emplace_back(entry.mnt_fsname, point, entry.mnt_type, false, point == "/", 0);
            found = list.end() - 1;
        }
        if (!strstr(entry.mnt_opts, "noauto"))
            found->permanent = true;
    });
}

// 0, or -7 with "invalid mount field '%s'" for the first field that may not
// reach a script, the fstab or a tool. Unmounting uses only the mount point:
// the other two are checked when given.
int checkMountFields(const KRADevMountInfo& info, int action)
{
    const std::string* fields[] = {&info.device, &info.point, &info.filesystem};
    for (const std::string* field : fields) {
        bool used = action == 0 || field == &info.point;
        if ((used || !field->empty()) && !krasys_services::isMountField(*field)) {
            setErrorMessage("invalid mount field '%s'", field->c_str());
            return -7;
        }
    }
    if (info.point[0] != '/') {
        setErrorMessage("can not create relative path '%s'", info.point.c_str());
        return -7;
    }
    if (!krasys_services::isPlainMountPoint(info.point)) {
        setErrorMessage("invalid mount field '%s'", info.point.c_str());
        return -7;
    }
    return 0;
}

// Makes each directory of the mount point inside the VE, confined to its root.
int makeMountPoint(const KRAVECore& ve, const std::string& point)
{
    for (size_t slash = point.find('/', 1);; slash = point.find('/', slash + 1)) {
        std::string path = point.substr(0, slash);
        if (path.size() > 1 && VEFm::mkdir(ve, path.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
        if (slash == std::string::npos)
            return 0;
    }
}

// The mount point's directory, reached from the VE's root without any link:
// its descriptor, or -1 with errno.
int openMountPoint(const char* root, const std::string& point)
{
    std::string relative = point == "/" ? "." : point.substr(1);
    return krasys_confined::openRealDirectory(root, relative.c_str());
}

// Runs mount on the checked directory (as /proc/self/fd/N of its descriptor,
// never re-resolved by name) or umount on the full path: 0, or -6 with the
// tool's output as the last error.
int runAction(int action, const KRADevMountInfo& info, int directory, const std::string& full)
{
    HWExec runner;
    std::vector<std::string> words;
    if (action == 0) {
        runner.keepOpen(directory);
        words = {krasys_paths::kMount, "-c",         "-n", "-t", info.filesystem, info.device,
                 krasys_paths::kSelfFdDir + std::to_string(directory)};
    } else {
        words = {krasys_paths::kUmount, full};
    }
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    return runner.execWithError(argv.data(), 0, kToolOutputLimit) == 0 ? 0 : -6;
}

// The new script is complete and executable on disk before it takes the
// script's name.
bool moveOver(TemporaryFile& temporary, const std::string& path)
{
    const std::string name = temporary.getpath() ? temporary.getpath() : "";
    temporary.flush();
    bool written = !name.empty() && temporary.good() && fchmod(temporary.getfd(), 0755) == 0 &&
                   fsync(temporary.getfd()) == 0;
    temporary.close();
    return written && temporary.good() && rename(name.c_str(), path.c_str()) == 0;
}

// Both action scripts of the VE with the record's lines added or removed.
int updateScripts(const KRAVECore& ve, const KRADevMountInfo& info, int remove)
{
    const std::string paths[2] = {VECtl::getScriptPath(ve, Mnt_actions[0].name),
                                  VECtl::getScriptPath(ve, Mnt_actions[1].name)};
    TemporaryFile mountScript(paths[0].c_str(), 1);
    TemporaryFile umountScript(paths[1].c_str(), 1);
    if (int error = MountsM::updateScript(mountScript, paths[0], info, 0, remove))
        return error;
    if (int error = MountsM::updateScript(umountScript, paths[1], info, 1, remove))
        return error;
    if (!moveOver(mountScript, paths[0]) || !moveOver(umountScript, paths[1]))
        return -5;
    return 0;
}

} // namespace

void insertUnique(std::vector<std::string>& list, const std::string& text)
{
    if (!holds(list, text))
        list.push_back(text);
}

void insertUnique(std::vector<KRADevMountInfo>& list, const KRADevMountInfo& info)
{
    auto found = std::find_if(list.begin(), list.end(), CompareName(info));
    if (found != list.end())
        *found = info;
    else
        list.push_back(info);
}

bool includedInInfo(const KRADeviceInfo& info, const std::string& name)
{
    return holds(info.partitions, name) || holds(info.devices, name);
}

bool iscomment(const std::string& line)
{
    return !line.empty() && line[0] == '#';
}

int MountsM::getDeviceInfo(KRADeviceInfo& info)
{
    using namespace krasys_paths;
    bool read = eachLine(onNode(kFilesystems), [&](const std::string& line) {
        std::string name;
        if (krasys_services::readFilesystemsLine(line, name))
            insertUnique(info.filesystems, name);
    });
    int number = 0;
    read = read && eachLine(onNode(kPartitions), [&](const std::string& line) {
        std::string device;
        if (++number > 2 && krasys_services::readPartitionLine(line, device))
            insertUnique(info.partitions, device);
    });
    read = read && eachFstabEntry([&](const mntent& entry) {
        const std::string device = entry.mnt_fsname;
        if (strncmp(entry.mnt_dir, "/mnt/", 5) == 0 && !holds(info.partitions, device))
            insertUnique(info.devices, device);
        if (strcmp(entry.mnt_dir, "swap") == 0)
            info.partitions.erase(std::remove(info.partitions.begin(), info.partitions.end(), device),
                                  info.partitions.end());
    });
    return read ? 0 : -3;
}

int MountsM::getMounts(const KRAVECore& ve, std::vector<KRADevMountInfo>& list)
{
    const char* root = ve.getVERoot();
    if (!root || !*root)
        return -8;
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config)
        return -2;
    const char* rootVar = config->getVERootVar();
    const char* veid = rootVar ? strstr(rootVar, "$VEID") : nullptr;
    if (!veid)
        return -8;
    KRADeviceInfo devices;
    if (int error = getDeviceInfo(devices))
        return error;
    if (!readKernelMounts(root, std::string(rootVar, veid), devices, list))
        return -2;
    if (!isNode(root))
        readScriptMounts(ve, devices, list);
    else if (!readFstabMounts(devices, list))
        return -2;
    return 0;
}

int MountsM::readMountStr(const std::string& line, int action, KRADevMountInfo& info)
{
    if (action != 0 && action != 1)
        return -1;
    enum State { Start, Options, FileSystem, Point, Done } state = Start;
    KRADevMountInfo parsed = info;
    std::string point;
    const char* command = Mnt_actions[action].command;
    size_t position = 0;
    while (state != Done) {
        size_t start = line.find_first_not_of(" \t\n", position);
        if (start == std::string::npos)
            return -1;
        position = std::min(line.find_first_of(" \t\n", start), line.size());
        const std::string word = line.substr(start, position - start);
        switch (state) {
        case Start:
            if (word.compare(0, strlen(command), command) != 0)
                return -1;
            state = action == 0 ? Options : Point;
            break;
        case Options:
            if (word == "-t")
                state = FileSystem;
            else if (word[0] == '-' && word != "-n")
                return -1;
            else if (word != "-n") {
                parsed.device = word;
                state = Point;
            }
            break;
        case FileSystem:
            parsed.filesystem = word;
            state = Options;
            break;
        case Point:
            point = word;
            state = Done;
            break;
        case Done: break;
        }
    }
    // "$VE_ROOT" alone or glued to a name is no place below the VE's root.
    const size_t prefix = sizeof(kVERootWord) - 1;
    if (point.compare(0, prefix, kVERootWord) != 0 || point.size() == prefix ||
        point[prefix] != '/')
        return -1;
    parsed.point = point.substr(prefix);
    parsed.permanent = true;
    info = parsed;
    return 0;
}

std::string MountsM::setMountStr(int action, const KRADevMountInfo& info)
{
    const MntAction& entry = Mnt_actions[action ? 1 : 0];
    return std::string(entry.command) + " " + filled(entry.format, info);
}

int MountsM::processMountInFile(std::istream& in, std::ostream& out, const KRADevMountInfo& info,
                                int action, int remove)
{
    // The line added is made of the record's fields: they are checked here
    // too, for callers that reach the scripts without operateDevice.
    if (!remove)
        if (int invalid = checkMountFields(info, action))
            return invalid;
    for (std::string line; std::getline(in, line);) {
        KRADevMountInfo parsed("", "", "", false, false, 0);
        if (readMountStr(line, action, parsed) == 0 && parsed.point == info.point) {
            if (!remove)
                return -4;
            continue;
        }
        if (line == "exit 0")
            break;
        out << line << '\n';
    }
    if (!remove)
        out << setMountStr(action, info) << '\n';
    out << "exit 0\n";
    return 0;
}

int MountsM::updateScript(std::ostream& out, const std::string& path, const KRADevMountInfo& info,
                          int action, int remove)
{
    std::ifstream in(path);
    if (!in.is_open() && !remove)
        in.open(krasys_paths::onNode(krasys_paths::kMountActionSample));
    if (!in.is_open())
        return remove ? 0 : -5;
    if (!out)
        return -5;
    return processMountInFile(in, out, info, action, remove);
}

int MountsM::updateFStab(const KRADevMountInfo& info, int remove)
{
    if (info.point == "/")
        return -5;
    if (!remove)
        if (int invalid = checkMountFields(info, 0))
            return invalid;
    const std::string path = krasys_paths::onNode(krasys_paths::kFstab);
    std::vector<std::string> kept;
    if (!eachLine(path, [&](const std::string& line) {
            if (!krasys_services::fstabLineMountsAt(line, info.point))
                kept.push_back(line);
        }))
        return -5;
    auto write = [&](std::iostream& out) {
        for (const std::string& line : kept)
            out << line << '\n';
        if (!remove)
            out << info.device << '\t' << info.point << '\t' << info.filesystem
                << "\tdefaults\t0\t0\n";
        return static_cast<bool>(out);
    };
    return kracommon_files::replaceFile(path, write, 0644) == 0 ? 0 : -5;
}

int MountsM::operateDevice(const KRAVECore& ve, const KRADevMountInfo& info, int action)
{
    const char* root = ve.getVERoot();
    if (!root || !*root || !ve.isRunning())
        return -8;
    if (action != 0 && action != 1)
        return -7;
    if (int invalid = checkMountFields(info, action))
        return invalid;
    if (action == 0 && makeMountPoint(ve, info.point) != 0) {
        setErrorMessage("mkDeepDir '%s' : %s", info.point.c_str(), strerror(errno));
        return -7;
    }
    UniqueFd directory(action == 0 || info.active ? openMountPoint(root, info.point) : -1);
    if ((action == 0 || info.active) && directory.get() < 0) {
        setErrorMessage("mount point '%s' : %s", info.point.c_str(), strerror(errno));
        return -7;
    }
    // Even an O_PATH descriptor keeps a mount busy: umount goes by the name
    // just checked.
    if (action == 1)
        directory.reset(-1);
    if (info.active && runAction(action, info, directory.get(), fullPath(root, info.point)) != 0)
        return -6;
    if (!info.permanent)
        return 0;
    return isNode(root) ? updateFStab(info, action) : updateScripts(ve, info, action);
}
