// Runs external programs as child processes: pipes on their standard streams,
// output read line by line, input written, failures kept as the last error.
#pragma once

#include "common/Compiler.h"

#include "common/KRAStreamBuffer.h"

#include <sys/time.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Process-wide hook that sees every line the run operations collect.
class KRA_EXPORT CallBack {
public:
    // Non-zero: the line was consumed and is not collected.
    virtual int callback(const char* line) = 0;
    virtual ~CallBack() = default;
};

// Abstract runner: a derived class says how a start is requested (exec) and
// what the child does to become the program (doExec). Results follow the
// code base's rule: 0 success, -2 a failure whose text is the last error.
class KRA_EXPORT GenExec {
public:
    // Stream selectors.
    static const int STREAM_IN = 0x1;
    static const int STREAM_OUT = 0x2;
    static const int STREAM_ERR = 0x4;
    // Start flags: bits 0x1, 0x2, 0x4 ask for a pipe on that stream.
    static const int START_DETACHED = 0x8;    // own session, forgotten at once
    static const int START_ERR_TO_OUT = 0x20; // standard error into the output pipe
    static const int START_KEEP_IN = 0x40;    // stream left as inherited
    static const int START_KEEP_OUT = 0x80;
    static const int START_KEEP_ERR = 0x100;
    static const int START_STORED_FDS = 0x200; // descriptors given with setfd instead of pipes

    explicit GenExec(int capacity);
    // Ends a child still recorded (signal 15 unless it has ended, signal 9
    // when it has not ended 5 seconds later) and closes the descriptors still held.
    virtual ~GenExec();
    GenExec(const GenExec&) = delete;
    GenExec& operator=(const GenExec&) = delete;

    virtual int exec(int flags, const char* const* argv, const char* const* env) = 0;
    // All three standard streams on /dev/null.
    int exec(const char* const* argv) { return exec(0, argv, nullptr); }

    // Next line of standard output (2) or standard error (4), inside the
    // runner's buffer until the next gets on that stream; null at the end, on
    // a read error or without a descriptor.
    char* gets(int stream);
    // gets after waiting at most *seconds for bytes; on time-out null with *seconds = 0.
    char* getsWTimeout(int stream, int* seconds);
    int puts(const char* text);
    // Writes all bytes to the child's input: 0, or -2.
    int puts(const void* data, int length);

    // Waits for the child: its wait status, or -2.
    int wait();
    // One wait step (options 0 or WNOHANG) after closing the runner's pipe
    // ends: the pid, 0 for a running child, -1.
    int waitpid(int options);
    // Ends the child with the signal unless it has ended: its wait status, or -2.
    int terminate(int signal);
    int kill(int signal);
    void forgetProcess() { m_child = -1; }
    pid_t getPid() const { return m_child; }
    int getStatus() const { return m_status; }

    int getfd(int stream) const;
    void setfd(int stream, int fd);
    void closefd(int stream);
    // Waits until the output or error descriptor (bits 0x2, 0x4) is readable;
    // *ready gets the readable bits. The count of ready descriptors, 0 on
    // time-out, -1 on failure.
    int checkfd(int stream, int* ready, timeval* timeout);
    static void clearHandle(int* fd);
    void setChunkDivider(const char* divider);
    // A descriptor above 2 that every later start leaves open in the child,
    // so a tool reaches a directory that was checked here as
    // /proc/self/fd/N instead of by a name that may change meanwhile. The
    // caller keeps it open until the start.
    void keepOpen(int fd) { m_keepOpen.push_back(fd); }

    // Puts each "NAME=value" of the null-terminated list into this process's
    // environment: 0, or -1 at the first that fails.
    static int setEnv(const char* const* list);
    // LANG=C for this process and every later child (tools whose output is parsed).
    static int setEnglishEnv();

    // Runs the program and collects its standard output and error together
    // (execWithError), its standard error only (execWithOnlyError), or both
    // apart (execWithOutputError). The wait status, or a negative code; a
    // non-zero status with collected lines makes the lines the last error.
    int execWithError(const char* const* argv, int flags, unsigned limit);
    int execWithOnlyError(const char* const* argv, int flags, unsigned limit);
    int execWithOutputError(const char* const* argv, int flags, unsigned limit);
    int execWE1(int flags, int stream, const char* const* argv, unsigned limit);
    // Starts, waits and returns the wait status; -2 when the start fails.
    int execf(const char* const* argv);

    // For callers reading standard output themselves while standard error is
    // collected: Get returns 1 when standard output has a line or its end to
    // read, 0 when no stream is left, -1 on failure.
    int execComplexBegin(const char* const* argv, int flags, unsigned limit);
    int execComplexGet();
    int execComplexEnd();

    // The collected standard output for 2, the collected error text otherwise.
    const std::string& getOutput(int stream) const;

    static void startCallback(CallBack* hook) { callback = hook; }
    static void stopCallback() { callback = nullptr; }

    static CallBack* callback;

protected:
    virtual int doExec(void* arg) = 0;
    // The common start: arg is handed to doExec in the child. 0, or -2.
    int execEnhanced(int flags, void* arg);
    // The start of a program: argv[0] searched on the search path, env
    // entries ("NAME=value", as for setEnv) added to the child's environment,
    // both prepared before the child is made; doExec is not called. 0, or -2.
    int execProgram(int flags, const char* const* argv, const char* const* env);

private:
    struct StartRequest;

    int startChild(StartRequest& start);
    // Records a started child and takes over the parent's ends of its
    // pipes; a detached child is not recorded.
    void adoptChild(StartRequest& start, pid_t pid);
    // The destructor's bounded end of a child still recorded.
    void endChild();
    void collect(std::string* text, const char* line) const;
    // The status text of a non-zero wait status as the last error.
    void setStatusError() const;

    int m_flags = 0;
    int m_collectFlags = 0;
    std::string m_errorText;
    std::string m_outputText;
    unsigned m_limit = 0;
    std::vector<int> m_keepOpen;
    pid_t m_child = -1;
    int m_status = -1;
    int m_inFd = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    KRAStreamBuffer m_outBuffer;
    KRAStreamBuffer m_errBuffer;
};
