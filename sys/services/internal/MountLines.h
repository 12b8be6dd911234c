// The outside text that mounts and devices read - lines of the kernel's
// file-system list and partition list, of the node's fstab (the kernel's
// mount table has the library's one reader, sys/internal/MountTable.h) - and
// the fields of a mount that end in root-run scripts, the fstab and a
// tool's vector. Every item is read into a string of its own length.
#pragma once

#include <string>

namespace krasys_services {

// A device, mount point or file-system type that may go into a VE's action
// script, the node's fstab or a tool's vector: 1 to 4095 characters of
// [A-Za-z0-9._/:@+,=-], not starting with "-". No shell, fstab or option
// meaning can hide in it.
bool isMountField(const std::string& field);

// "/" or "/" followed by components none of which is empty, "." or "..":
// the point names a place below the VE's root by its name alone.
bool isPlainMountPoint(const std::string& point);

// The first word of a "/proc/filesystems" line unless it is "nodev" (a
// file-system type that needs no block device); false for none.
bool readFilesystemsLine(const std::string& line, std::string& name);

// A "/proc/partitions" line "major minor blocks name": "/dev/" + name when
// the four scan, the partition is not one block (an extended partition) and
// the name ends with a digit (not a whole disk).
bool readPartitionLine(const std::string& line, std::string& device);

// Whether an fstab line mounts at point: its second field equals point
// whole (comments and empty lines never do).
bool fstabLineMountsAt(const std::string& line, const std::string& point);

// The line without leading and trailing blanks, tabs, carriage returns and
// line feeds.
std::string trimmedLine(const std::string& line);

} // namespace krasys_services
