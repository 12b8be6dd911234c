// A rollback copy of a file that an operation is about to rewrite: restored
// over the file when the object goes, unless the operation cleared it.
#pragma once

#include "common/Compiler.h"

#include "common/TemporaryFile.h"

#include <sys/types.h>

#include <string>

// Use: one object per guarded file; backup() before the file is touched
// (a failure aborts the operation); clear() once the operation succeeded.
// Destroying an armed object puts the old content back, complete and with
// the original file's mode and owner.
class KRA_EXPORT BackupFile : public TemporaryFile {
public:
    explicit BackupFile(const char* path);
    ~BackupFile() override;

    // Renames the copy over the guarded file after writing it out and giving
    // it the guarded file's mode and owner; rename's result (-1 when the
    // stream is not in a good state).
    virtual int restore();
    // Copies the guarded file into this object's file; 0 (armed) or -1.
    virtual int backup();
    // Keeps the new content: the destructor restores nothing.
    void clear() { m_armed = 0; }

private:
    std::string m_target;
    int m_armed;
    bool m_haveAttributes;
    mode_t m_mode;
    uid_t m_uid;
    gid_t m_gid;
};
