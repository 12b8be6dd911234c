// The name form of a path inside a stored backup: "backup://", the backup
// id, "/", and the path inside the backup. Consumers log it and use its
// parts as a path inside a backup, so parsing refuses what could escape
// the backup or break a log line.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAURI.h"

#include <string>

class KRA_EXPORT KRAURIBackup : public KRAURI {
public:
    static const char* const uriTypeStr; // "backup"

    // True when a backup id is set.
    bool isValid() override;
    // Any type the base accepts; the first "/" after "://" splits id and
    // path. A text holding a control byte, an id "." or "..", or a path with
    // a ".." component leaves all four fields empty.
    void setUri(const std::string& text) override;
    // "backup://id/path", also made the base's type and path; produced even
    // without an id (validity is isValid's).
    std::string getUri() override;

    std::string getBackupId() const { return m_backupId; }
    std::string getBackupPath() const { return m_backupPath; }
    void setBackupId(const std::string& id) { m_backupId = id; }
    void setBackupPath(const std::string& path) { m_backupPath = path; }

private:
    void clearBase();

    std::string m_backupId;
    std::string m_backupPath; // without a leading "/"
};
