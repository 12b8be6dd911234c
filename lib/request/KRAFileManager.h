// The management interface of files of a VE. Its client proxy sends every call
// to the operator "filem". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAUserCredentials.h"

#include <string>
#include <vector>

class KRAFileDownloadInfo;
class KRAFileFilters;
class KRAFileList;
class KRAFileUploadInfo;
class KRANameID;

class KRA_EXPORT KRAFileManager : public virtual KRARequestModificator<KRAFileManager>,
                                  public KRAFunctional {
public:
    // What list and stat compute of disk usage: nothing, within the one file
    // system of each path, or across file systems.
    enum UsageMethod { NoUsage = 0, UsageSingleFS = 1, UsageAllFS = 2 };

    KRAFileManager() : m_veid(0), m_wildcard(false) {}
    ~KRAFileManager() override {}

    virtual int init(const std::string&, int, const KRAUserCredentials*, bool) = 0;
    virtual const std::string& pwd() { return m_directory; }
    virtual void setCred(const KRAUserCredentials& credentials) { m_credentials = credentials; }
    virtual void useWildcard(bool on) { m_wildcard = on; }
    virtual int list(KRAFileList*, const std::vector<std::string>&, KRAFileFilters*, UsageMethod,
                     bool, bool, unsigned int) = 0;
    virtual int stat(KRAFileList*, const std::vector<std::string>&, UsageMethod, bool) = 0;
    virtual int readlink(const std::string&, std::string&) = 0;
    virtual int search(KRAFileList*, const std::vector<std::string>&, const std::string&, long long,
                       bool) = 0;
    virtual int move(const std::vector<std::string>&, const std::string&, bool) = 0;
    virtual int remove(const std::vector<std::string>&, bool, bool) = 0;
    virtual int copy(const std::vector<std::string>&, const std::string&, bool, bool) = 0;
    virtual int mkdir(const std::vector<std::string>&, int, bool) = 0;
    virtual int chmod(const std::vector<std::string>&, int, bool) = 0;
    virtual int chown(const std::vector<std::string>&, const KRANameID*, const KRANameID*, bool,
                      bool) = 0;
    virtual int link(const std::string&, const std::string&, bool, bool) = 0;
    virtual int upload(std::vector<KRAFileUploadInfo*>*) = 0;
    virtual int download(std::vector<KRAFileDownloadInfo*>*) = 0;

protected:
    int m_veid;              // the VE whose files are managed
    std::string m_directory; // the current directory
    bool m_wildcard;         // whether names may hold wildcards
    KRAUserCredentials m_credentials;
};
