// The file manager of this node: it keeps the settings init gives it (VE,
// working directory, wildcard flag, credentials) and does no file work
// itself; files are handled only through the client proxy and its "filem"
// operator. list and stat pass their paths to getDriveInfo, which a derived
// class may answer; every other operation fails with -1 and no text.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRA_EXPORT DRAFileManagerSystem : public virtual KRARequestModificatorDummy<KRAFileManager>,
                                        public virtual KRAFileManager {
public:
    DRAFileManagerSystem() = default;
    ~DRAFileManagerSystem() override;

    KRAFileManager* getThis() override { return this; }

    // Stores the settings ("/" for an empty directory; credentials only
    // when given). 0.
    int init(const std::string& cwd, int veid, const KRAUserCredentials* credentials,
             bool wildcard) override;
    // -1 for no paths; otherwise getDriveInfo's result (a first path that
    // is empty asks for no path).
    int list(KRAFileList* list, const std::vector<std::string>& paths, KRAFileFilters* filters,
             UsageMethod method, bool, bool, unsigned int n) override;
    int stat(KRAFileList* list, const std::vector<std::string>& paths, UsageMethod method,
             bool) override;
    int readlink(const std::string&, std::string&) override { return -1; }
    int search(KRAFileList*, const std::vector<std::string>&, const std::string&, long long,
               bool) override
    {
        return -1;
    }
    int move(const std::vector<std::string>&, const std::string&, bool) override { return -1; }
    int remove(const std::vector<std::string>&, bool, bool) override { return -1; }
    int copy(const std::vector<std::string>&, const std::string&, bool, bool) override
    {
        return -1;
    }
    int mkdir(const std::vector<std::string>&, int, bool) override { return -1; }
    int chmod(const std::vector<std::string>&, int, bool) override { return -1; }
    int chown(const std::vector<std::string>&, const KRANameID*, const KRANameID*, bool,
              bool) override
    {
        return -1;
    }
    int link(const std::string&, const std::string&, bool, bool) override { return -1; }
    int upload(std::vector<KRAFileUploadInfo*>*) override { return -1; }
    int download(std::vector<KRAFileDownloadInfo*>*) override { return -1; }

    // The drives of the paths into list (n as list's count, -1 for stat).
    // Here 0, the list untouched.
    virtual int getDriveInfo(const std::vector<std::string>& paths, KRAFileList* list, int n);

private:
    int driveInfo(const std::vector<std::string>& paths, KRAFileList* list, int n);
};
