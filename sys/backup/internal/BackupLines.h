// What the local backups read from the backup tools, apart from running
// them, so that the readers can be fed any bytes: krbackup's line naming the
// new backup, krrestore's list lines, and the latest-only folding of a list.
#pragma once

#include "sys/backup/BackM.h"

#include <string>
#include <vector>

namespace krasys_backup {

// The tag of a line holding "archived VEs: <number>(<tag>)"; false when
// the line names none.
bool archivedTag(const std::string& line, std::string& tag);

// One list line "<tag> node <node> veid <veid> type <F|I|i> size <size>
// time <time>" into a backup on a node of this node's kind; false for a
// line with a field missing or another type letter.
bool parseBackupLine(const std::string& line, Backup& backup);

// Folds consecutive backups of one VE and node into the newest of them
// (a later one wins only when strictly newer), counting them.
class LatestBackups {
public:
    explicit LatestBackups(std::vector<Backup>& out) : m_out(out) {}
    // Closes the last group.
    ~LatestBackups() { finish(); }
    LatestBackups(const LatestBackups&) = delete;
    LatestBackups& operator=(const LatestBackups&) = delete;

    void add(const Backup& backup);
    void finish();

private:
    std::vector<Backup>& m_out;
    Backup m_kept;
    bool m_open = false;
};

} // namespace krasys_backup
