// The file transfer commands a client connection serves itself, on the
// client's upload directory: one processor per kind of command. Paths are
// taken below that directory and opened without following any link, so a
// client reaches nothing outside it.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATaskHandler.h"

#include <deque>
#include <string>

class KRAMessage;
class KRAMessageIterator;
class KRAOperatorConnection;
class KRAPipe;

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
    // Files left for an hour or more go before every read and write.
    void cleanUploadDir();
    // The client pipe of the owning connection, or null (in-process use).
    KRAPipe* clientPipe();

    // The fields of a read or write command.
    struct Transfer {
        std::string dir;   // the upload directory
        std::string given; // the path as the command gives it
        std::string path;  // the file asked for
        int size = -1;     // -1 until a valid size was read
        long long offset = 0;
    };
    // Reads and checks the fields of a read or write command: 0, or -1 with
    // the error 400 put in the answer (t->size tells whether a valid size
    // was read all the same).
    int takeTransfer(KRAMessageIterator* request, KRAMessageIterator* reply, Transfer* t);

    std::string m_id;
    KRAOperatorConnection* m_connection = nullptr;
};

// get_size: the size of a file, below 2 GiB.
class KRA_EXPORT FileStat : public FTProcessor {
public:
    int process(KRAMessageIterator* request, KRAMessageIterator* reply) override;
};

// read, read_block: the answer, then exactly the bytes it announces, raw.
// Without a connection (in-process use) the answer goes back through the
// result: its size when it announces none, 406 when there are bytes that
// nobody could take.
class KRA_EXPORT FileReader : public FTProcessor {
public:
    ~FileReader() override;

    int process(KRAMessageIterator* request, KRAMessageIterator* reply) override;
    // Raw writes leave in the order they were started.
    void writeFinished() override;

private:
    struct Block {
        char* data;
        size_t capacity;
    };
    // A buffer of at least count bytes: the spare when it is large enough.
    Block takeBlock(size_t count);
    // Keeps block as the spare (the next read of a stream of blocks then
    // touches no fresh memory) unless it is too large to keep.
    void releaseBlock(Block block);

    // Buffers whose raw write has not left yet; several when the client
    // asks again before the bytes of its last read are out.
    std::deque<Block> m_buffers;
    Block m_spare{nullptr, 0};
};

// write, write_block: the announced bytes follow the command raw; exactly
// that many are taken, then the kept answer goes.
class KRA_EXPORT FileWriter : public FTProcessor {
public:
    ~FileWriter() override;

    int process(KRAMessageIterator* request, KRAMessageIterator* reply) override;
    bool readFinished(char* data, int len, int* consumed) override;

private:
    // Sends the kept answer (size, or the error already put in it) and
    // forgets the transfer.
    void finish();
    // Takes the announced bytes for the kept answer: written to m_fd while
    // it is open, dropped otherwise (the answer then holds the error), so
    // the stream stays in step. 0, or -1 when the answer is to go at once.
    int await(KRAMessageIterator* reply, int size);
    void closeFile();

    int m_size = 0;
    int m_written = 0;
    int m_fd = -1;
    bool m_failed = false;
    KRAMessageIterator* m_cursor = nullptr;
    KRAMessage* m_answer = nullptr;
    std::string m_path;
};

// Removes path when force is set, when it is no regular file, or when it
// was last changed an hour or more ago; never follows a link. 0 or -1.
KRA_EXPORT int removeIfStale(const std::string& path, bool force);
// removeIfStale, descending into a directory that is not empty; 0 or -1.
KRA_EXPORT int removeStaleTree(const std::string& path, bool force);
