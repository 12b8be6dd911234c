// A set of rollback copies taken by one operation: every file it holds goes
// back to its earlier content when the set goes, unless the operation
// succeeded and cleared it first.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/BackupFile.h"
#include "common/Compiler.h"

#include <memory>
#include <vector>

class KRA_EXPORT KRABackupFiles {
public:
    KRABackupFiles() = default;
    KRABackupFiles(const KRABackupFiles&) = delete;
    KRABackupFiles& operator=(const KRABackupFiles&) = delete;
    // Copies still armed are restored, newest first.
    ~KRABackupFiles()
    {
        while (!m_files.empty())
            m_files.pop_back();
    }

    // Takes a copy of path into the set: 0, or -1 (errno set) when the copy
    // cannot be taken; the set then holds nothing for path.
    int add(const char* path)
    {
        auto file = std::make_unique<BackupFile>(path);
        if (file->backup() != 0)
            return -1;
        m_files.push_back(std::move(file));
        return 0;
    }
    // Keeps every file as it now is.
    void clear()
    {
        for (auto& file : m_files)
            file->clear();
    }

private:
    std::vector<std::unique_ptr<BackupFile>> m_files;
};
