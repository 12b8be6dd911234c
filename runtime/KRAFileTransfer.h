// The file transfer commands a client connection serves itself, on the
// client's upload directory: one processor per kind of command. Paths are
// taken below that directory and opened without following any link, so a
// client reaches nothing outside it.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATaskHandler.h"

#include <string>

class KRAMessage;
class KRAMessageIterator;
class KRAOperatorConnection;

class KRA_EXPORT FTProcessor : public KRATaskHandler {
public:
    FTProcessor() {}
    ~FTProcessor() override {}

    int handle(KRAMessage* message) override;
    // A raw transfer that the pipe drops takes the whole connection with it.
    int abort(int code) override;
    // request on the command, reply on the command's element of the answer:
    // non-zero when the answer is to go at once, 0 when the processor sends
    // it itself later.
    virtual int process(KRAMessageIterator* request, KRAMessageIterator* reply) = 0;
    virtual void postProcess(void* data, int code);
    // The client's upload directory followed by the command's path child,
    // with its leading "/" dropped; 0, or -1 without path or directory.
    virtual int getPath(std::string* path, KRAMessageIterator* request);

    void setID(const std::string& id, KRAOperatorConnection* connection);

protected:
    // The client's upload directory (ending in "/"); 0 or -1.
    int uploadDir(std::string* dir);
    // Opens the command's path below the upload directory; -1 with errno
    // (EINVAL for a path that climbs out). *path gets what was asked for.
    int openPath(KRAMessageIterator* request, int flags, std::string* path);

    std::string m_id;
    KRAOperatorConnection* m_connection = nullptr;
};

// get_size: the size of a file, below 2 GiB.
class KRA_EXPORT FileStat : public FTProcessor {
public:
    int process(KRAMessageIterator* request, KRAMessageIterator* reply) override;
};

// Removes path when force is set, when it is no regular file, or when it
// was last changed an hour or more ago; never follows a link. 0 or -1.
KRA_EXPORT int removeIfStale(const std::string& path, bool force);
// removeIfStale, descending into a directory that is not empty; 0 or -1.
KRA_EXPORT int removeStaleTree(const std::string& path, bool force);
