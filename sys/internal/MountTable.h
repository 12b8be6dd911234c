// The kernel's mount table read the way getmntent reads it: a line's fields
// are separated by blanks and tabs, and in each field the escapes the kernel
// writes for the characters a field cannot hold are taken back ("\040" a
// blank, "\011" a tab, "\012" a line break, "\134" a backslash; any other
// backslash stays as it is). Every reader of the table in this library goes
// through it, so a mount point that holds a blank reads the same here as in
// the fstab that getmntent reads. Used inside this library only.
#pragma once

#include <string>
#include <string_view>

namespace krasys_files {

// The first three fields of a mount table line (device, mount point,
// file-system type), decoded; false when the line has fewer. The strings
// are overwritten, so a caller that reads many lines reuses their memory.
bool readMountTableLine(std::string_view line, std::string& device, std::string& point,
                        std::string& type);

} // namespace krasys_files
