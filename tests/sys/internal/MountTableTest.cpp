// Lines of the kernel's mount table read as getmntent reads them: fields
// split at blanks and tabs, the kernel's four escapes taken back in each
// field, every other backslash kept, and too short a line refused.
#include "sys/internal/MountTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* line;
    const char* device; // null: the line is refused
    const char* point;
    const char* type;
};

const Case kCases[] = {
    {"/dev/sda1 / ext4 rw 0 0", "/dev/sda1", "/", "ext4"},
    {"/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0", "/dev/sdb1", "/mnt/my disk", "ext4"},
    {"a\\011b /x\\012y\\134z t\\040y rw", "a\tb", "/x\ny\\z", "t y"},
    // Separators are runs of blanks and tabs; the options need not be there.
    {"  dev\t \t/p  type", "dev", "/p", "type"},
    // A backslash that starts no escape of the kernel's stays.
    {"d /a\\041\\04\\x\\\\ t", "d", "/a\\041\\04\\x\\\\", "t"},
    {"d /a\\ t", "d", "/a\\", "t"},
    {"d /a\\0400 t", "d", "/a 0", "t"},
    {"d /p", nullptr, nullptr, nullptr},
    {"", nullptr, nullptr, nullptr},
    {" \t ", nullptr, nullptr, nullptr},
};

TEST(MountTable, LinesReadAsGetmntentReadsThem)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        std::string device = "old", point = "old", type = "old";
        bool read = krasys_files::readMountTableLine(c.line, device, point, type);
        ASSERT_EQ(read, c.device != nullptr);
        if (!read)
            continue;
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(point, c.point);
        EXPECT_EQ(type, c.type);
    }
}

} // namespace
