// The mounts of a VE and of the node: read from the kernel's mount table,
// the VE's mount action script and the node's fstab; made and undone at once
// with the node's mount and umount, and permanently as one line in each of
// the VE's mount and umount action scripts (the node: in its fstab). Every
// device, mount point and file-system type that would reach a script, the
// fstab or a tool is checked first: -7 with "invalid mount field '%s'".
// A mount point is made and opened below the VE's root without following
// any link, and mount gets that very directory (/proc/self/fd/N).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

class KRAVECore;

// One action of a mount record: its name, the word a script line begins
// with and the rest of that line, in which %1$s is the device, %2$s the
// mount point and %3$s the file system.
struct KRA_EXPORT MntAction {
    const char* name;
    const char* command;
    const char* format;
};

// Indexed by the action number: 0 mount, 1 umount.
extern KRA_EXPORT const MntAction Mnt_actions[2];

// Matches a record whose mount point equals the one held.
class KRA_EXPORT CompareName {
public:
    explicit CompareName(const std::string& point) : m_point(point) {}
    explicit CompareName(const KRADevMountInfo& info) : m_point(info.point) {}
    bool operator()(const KRADevMountInfo& info) const { return info.point == m_point; }

private:
    std::string m_point;
};

// Appends text unless the list holds it.
KRA_EXPORT void insertUnique(std::vector<std::string>& list, const std::string& text);
// Replaces the record with the same mount point, or appends it.
KRA_EXPORT void insertUnique(std::vector<KRADevMountInfo>& list, const KRADevMountInfo& info);
// Whether name is among the partitions or the devices.
KRA_EXPORT bool includedInInfo(const KRADeviceInfo& info, const std::string& name);
// Whether the line begins with "#".
KRA_EXPORT bool iscomment(const std::string& line);

class KRA_EXPORT MountsM {
public:
    // Appends the VE's mounts (the node's for the node's VE): 0; -2 without
    // the node configuration or a readable mount table (the node: fstab);
    // -3 from getDeviceInfo; -8 without the VE's root or a node VE root
    // holding "$VEID".
    static int getMounts(const KRAVECore& ve, std::vector<KRADevMountInfo>& list);
    // Mounts (action 0) or unmounts (1) at once when the record is active,
    // in the scripts or fstab when permanent. 0, -4 to -8, or the script
    // and fstab errors.
    static int operateDevice(const KRAVECore& ve, const KRADevMountInfo& info, int action);
    // The node's block file-system types, partitions and fstab devices
    // under /mnt/: 0, or -3 when one of the three files cannot be read.
    static int getDeviceInfo(KRADeviceInfo& info);

    // One script line of the action: 0 with the device, file system and
    // mount point (without "$VE_ROOT") in info, marked permanent; -1 for a
    // line that is not the action's mount line (info unchanged).
    static int readMountStr(const std::string& line, int action, KRADevMountInfo& info);
    // The action's script line for the record, without a line end.
    static std::string setMountStr(int action, const KRADevMountInfo& info);
    // Copies the script from in to out without the record's line (remove)
    // or with it added at the end, stopping at "exit 0", which ends the
    // copy again: 0, or -4 when adding a mount point the script has. A
    // record whose line would hold an unsafe field is refused before
    // anything is copied: -7 with "invalid mount field '%s'".
    static int processMountInFile(std::istream& in, std::ostream& out,
                                  const KRADevMountInfo& info, int action, int remove);
    // processMountInFile from the script at path (the template when it is
    // missing and a line is added): -5 when neither opens for an addition
    // or out has failed; 0 with nothing written when removing from none.
    static int updateScript(std::ostream& out, const std::string& path,
                            const KRADevMountInfo& info, int action, int remove);
    // Rewrites the node's fstab without the record's mount point and, when
    // adding, with its line: 0, or -5 with the fstab unchanged (-7 and the
    // text of operateDevice for a record whose line would hold an unsafe
    // field).
    static int updateFStab(const KRADevMountInfo& info, int remove);
};
