// The client proxy of a VE's files: every call becomes one command to the
// operator "filem" on the proxy's node, carrying the VE, the working
// directory and the credentials it runs under.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRAFileManagerAgent : public KRARequestModificatorImpl<KRAFileManager>,
                                       public virtual KRAFileManager {
public:
    KRAFileManagerAgent(KRANodeGeneric* node, int veid, const std::string& cwd, bool wildcard);
    ~KRAFileManagerAgent() override;

    // Sets the VE, the directory ("/" then cd), the wildcard flag and, when
    // given, the credentials. Always 0.
    int init(const std::string& cwd, int veid, const KRAUserCredentials* credentials,
             bool wildcard) override;
    // An absolute path (or one starting with "$SESSION$") replaces the
    // directory; any other is appended after a "/", without normalising.
    void cd(const std::string& path);
    // A leading slash or backslash, a drive ("C:", "C:\x", "C:/x"), or a
    // resource name with a type of two characters or more.
    static bool isAbsolutePath(const std::string& path);

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the last error; asynchronous calls 0 once sent. Lists
    // and strings are filled by appending and must outlive the request.
    int list(KRAFileList* out, const std::vector<std::string>& paths, KRAFileFilters* filters,
             UsageMethod usage, bool recursively, bool followLinks, unsigned int fields) override;
    int stat(KRAFileList* out, const std::vector<std::string>& paths, UsageMethod usage,
             bool followLinks) override;
    int readlink(const std::string& path, std::string& target) override;
    int search(KRAFileList* out, const std::vector<std::string>& paths, const std::string& block,
               long long offset, bool backward) override;
    int move(const std::vector<std::string>& paths, const std::string& destination,
             bool force) override;
    int remove(const std::vector<std::string>& paths, bool recursively, bool force) override;
    int copy(const std::vector<std::string>& paths, const std::string& destination,
             bool recursively, bool force) override;
    int mkdir(const std::vector<std::string>& paths, int mode, bool recursively) override;
    int chmod(const std::vector<std::string>& paths, int mode, bool recursively) override;
    int chown(const std::vector<std::string>& paths, const KRANameID* user, const KRANameID* group,
              bool recursively, bool followLinks) override;
    int link(const std::string& path, const std::string& name, bool symbolic, bool force) override;
    // File content streams are not served by this proxy yet: refused as
    // invalid parameters (-1), nothing sent.
    int upload(std::vector<KRAFileUploadInfo*>* files) override;
    int download(std::vector<KRAFileDownloadInfo*>* files) override;
    // Prepares the client's stream socket: "create_socket" to
    // "file_transfer", without the header.
    int createSocket();

    KRAFileManager* getThis() override { return this; }

    // The header of every command: veid, cwd (bytes) and cred.
    void putCommonHeader(KRAMessageIterator* it);
    void putCred(KRAMessageIterator* it);
    void putWildcard(KRAMessageIterator* it);
};
