// The outside text that mounts and devices read: a VE's action script
// lines (both actions, one line or a whole script rewritten), and lines of
// the kernel's mount table, partition and file-system lists. Byte 0 picks
// the reader, the rest is its text.
// Invariants: nothing crashes or leaks; a script line read as a mount line
// has a mount point beginning with "/" and reads back the same from the line
// written for it; a rewritten script ends with "exit 0" and holds the added
// line once; a partition is "/dev/" plus a name ending in a digit; no word
// of the partition and file-system lists holds a blank; a mount table line
// reads as getmntent reads it, and its fields read back the same from the
// line the kernel would write for them.
#include "FuzzSupport.h"
#include "lib/clients-services/KRADevMountInfo.h"
#include "sys/internal/MountTable.h"
#include "sys/services/MountsM.h"
#include "sys/services/internal/MountLines.h"
#include "sys/support/KernelMountTable.h"

#include <mntent.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;
using kfuzz::linesOf;

namespace {

bool blankFree(const std::string& word)
{
    return !word.empty() && word.find_first_of(" \t\r\n") == std::string::npos;
}

void readScriptLines(const std::string& text, int action)
{
    for (const std::string& line : linesOf(text)) {
        KRADevMountInfo info("", "", "auto", false, false, 0);
        if (MountsM::readMountStr(line, action, info) != 0) {
            check(!info.permanent, "a refused line changed the record");
            continue;
        }
        check(!info.point.empty() && info.point[0] == '/', "a mount point not beginning with /");
        check(info.permanent, "a mount line not permanent");
        KRADevMountInfo again("", "", "auto", false, false, 0);
        check(MountsM::readMountStr(MountsM::setMountStr(action, info), action, again) == 0,
              "a written line not read back");
        check(again.point == info.point, "a mount point changed by writing");
    }
}

void rewriteScript(const std::string& text, int action, bool remove)
{
    KRADevMountInfo added("/dev/sdb1", "/mnt/fuzz", "ext3", true, false, 0);
    std::istringstream in(text);
    std::ostringstream out;
    int result = MountsM::processMountInFile(in, out, added, action, remove ? 1 : 0);
    if (result != 0) {
        check(result == -4 && !remove, "a result other than -4 for a duplicate");
        return;
    }
    const std::string script = out.str();
    check(script.size() >= 7 && script.compare(script.size() - 7, 7, "exit 0\n") == 0,
          "a script not ending with exit 0");
    size_t lines = 0;
    for (const std::string& line : linesOf(script)) {
        KRADevMountInfo read("", "", "auto", false, false, 0);
        if (MountsM::readMountStr(line, action, read) == 0 && read.point == added.point)
            ++lines;
    }
    check(lines == (remove ? 0u : 1u), "the added line not once in the script");
}

// The first three fields of line as getmntent reads them from a file.
// False for a line it skips (empty, a comment) or when it reads none.
bool readByGetmntent(const std::string& line, std::string fields[3])
{
    FILE* file = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
    check(file != nullptr, "fmemopen");
    std::vector<char> buffer(line.size() + 2);
    mntent entry;
    bool read =
        getmntent_r(file, &entry, buffer.data(), static_cast<int>(buffer.size())) != nullptr;
    if (read) {
        fields[0] = entry.mnt_fsname;
        fields[1] = entry.mnt_dir;
        fields[2] = entry.mnt_type;
    }
    fclose(file);
    return read;
}

void readMountTableLine(const std::string& line)
{
    std::string device, point, type;
    if (!krasys_files::readMountTableLine(line, device, point, type))
        return;
    check(device.size() + point.size() + type.size() <= line.size(), "a field longer decoded");
    std::string again[3];
    check(krasys_files::readMountTableLine(krasystest::kernelMountLine(device, point, type),
                                           again[0], again[1], again[2]) &&
              again[0] == device && again[1] == point && again[2] == type,
          "fields that do not read back from the line the kernel writes for them");
    // getmntent also reads "\\" as one backslash (the kernel writes "\134"),
    // skips comment lines, and stops at a NUL or a line feed.
    size_t first = line.find_first_not_of(" \t");
    if (line.find("\\\\") != std::string::npos ||
        line.find_first_of(std::string("\0\n", 2)) != std::string::npos || line[first] == '#')
        return;
    std::string byLibrary[3];
    check(readByGetmntent(line, byLibrary) && byLibrary[0] == device && byLibrary[1] == point &&
              byLibrary[2] == type,
          "a mount table line read otherwise than getmntent reads it");
}

void readKernelLines(const std::string& text)
{
    for (const std::string& line : linesOf(text)) {
        readMountTableLine(line);
        std::string partition;
        if (krasys_services::readPartitionLine(line, partition))
            check(partition.size() > 5 && partition.compare(0, 5, "/dev/") == 0 &&
                      isdigit(static_cast<unsigned char>(partition.back())) &&
                      blankFree(partition),
                  "a partition that is no /dev/ name ending in a digit");
        std::string name;
        if (krasys_services::readFilesystemsLine(line, name))
            check(blankFree(name) && name != "nodev", "a file-system name with a blank");
        if (krasys_services::isMountField(line))
            check(line[0] != '-' && blankFree(line), "a mount field with an option or a blank");
        krasys_services::fstabLineMountsAt(line, "/mnt");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: readScriptLines(text, data[0] / 4 % 2); break;
    case 1: rewriteScript(text, data[0] / 4 % 2, data[0] / 8 % 2); break;
    case 2:
    case 3: readKernelLines(text); break;
    }
    return 0;
}
