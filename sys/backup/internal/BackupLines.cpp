/*
 * Reads the backup tools' output lines into tags and Backup records, and folds list runs down to
 * the newest backup per VE and node. Texts that sscanf allocates with %m are owned by ScannedText
 * and freed on every return. LatestBackups holds one group in m_kept and pushes it to the caller's
 * vector when a backup of another VE or node arrives, on finish, or when it is destroyed.
 */
#include "sys/backup/internal/BackupLines.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace krasys_backup {

namespace {

// A text sscanf allocated ("%m"), freed when it goes.
struct Freed {
    void operator()(char* text) const { free(text); }
};
using ScannedText = std::unique_ptr<char, Freed>;

// Any other letter gives NOT_SPECIFIED, which parseBackupLine rejects.
int typeOf(char letter)
{
    switch (letter) {
    case 'F': return KRA_BACKUP_FULL;
    case 'I': return KRA_BACKUP_BASE;
    case 'i': return KRA_BACKUP_INCREMENTAL;
    default: return KRA_BACKUP_NOT_SPECIFIED;
    }
}

} // namespace

bool archivedTag(const std::string& line, std::string& tag)
{
    static const char kMarker[] = "archived VEs: ";
    size_t at = line.find(kMarker);
    if (at == std::string::npos)
        return false;
    // Words of any length: sscanf allocates them.
    char* scanned = nullptr;
    // For example, "... archived VEs: 101(t20)" yields "t20". Empty parentheses fail, since %[
    // needs at least one character.
    if (sscanf(line.c_str() + at + sizeof(kMarker) - 1, "%*d(%m[^)])", &scanned) != 1)
        return false;
    ScannedText kept(scanned);
    tag = kept.get();
    return true;
}

bool parseBackupLine(const std::string& line, Backup& backup)
{
    char* tag = nullptr;
    char* node = nullptr;
    int veid = 0;
    char letter = 0;
    long long size = 0;
    long time = 0;
    int fields = sscanf(line.c_str(), "%m[^ ] node %m[^ ] veid %d type %c size %lld time %ld", &tag,
                        &node, &veid, &letter, &size, &time);
    // The owners are made before the field check, so partial allocations are freed too.
    ScannedText keptTag(tag);
    ScannedText keptNode(node);
    int type = typeOf(letter);
    if (fields != 6 || type == KRA_BACKUP_NOT_SPECIFIED)
        return false;
    // Resetting first gives node.kind and count their defaults.
    backup = Backup();
    backup.id = tag;
    backup.node.id = node;
    backup.veid = veid;
    backup.type = type;
    backup.size = size;
    backup.time = time;
    return true;
}

void LatestBackups::add(const Backup& backup)
{
    // The count is saved before a replacement would overwrite it. For example, times 5, 9, 9 keep
    // the first 9 with count 3.
    if (m_open && m_kept.equalNodeVE(backup)) {
        int count = m_kept.count + 1;
        if (backup.time > m_kept.time)
            m_kept = backup;
        m_kept.count = count;
        return;
    }
    finish();
    m_kept = backup;
    m_kept.count = 1;
    m_open = true;
}

void LatestBackups::finish()
{
    if (m_open)
        m_out.push_back(m_kept);
    m_open = false;
}

} // namespace krasys_backup
