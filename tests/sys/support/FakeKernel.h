// A recording stand-in for the system layer's kernel (sys/internal/
// KernelCalls.h): while it lives it is the table in use, and the clock's
// pause (common/internal/Clock.h). It records every call (device requests
// with their command and record bytes, system calls with number and
// arguments, statfs paths, pauses, which it does not take)
// and answers from scripts: per command or call number a sequence of
// results with their errno, then a standing answer; an answer may carry an
// area that is copied where the request points (running VE ids, quota and
// load figures, quota entries, counters), never beyond the capacity the
// request gives where it gives one.
#pragma once

#include "common/internal/ClockSeam.h"
#include "sys/internal/TestSeams.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace krasystest {

class FakeKernel {
public:
    struct Answer {
        long result = 0;
        int error = 0;    // errno when result is negative
        std::string area; // bytes copied where the request points
    };
    enum Kind { kOpen, kIoctl, kPlatform, kStatfs, kSleep };
    struct Call {
        Kind kind = kOpen;
        unsigned int command = 0; // device requests
        std::string record;       // device requests: the record's bytes as sent
        long number = 0;          // system calls
        long args[5] = {};        // system calls
        int pointed = 0;          // counters of one VE: the integer the second argument points to
        std::string path;         // open, statfs
        unsigned int seconds = 0; // pauses
    };

    FakeKernel();
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    // Answers of device requests with command, of system call number, of
    // opening the device: the queued ones in turn, then the standing one
    // (by default: result 0; for the open, descriptor kDevice).
    void queueIoctl(unsigned int command, const Answer& answer)
    {
        m_ioctl[command].queued.push_back(answer);
    }
    void alwaysIoctl(unsigned int command, const Answer& answer)
    {
        m_ioctl[command].standing = answer;
    }
    void queueCall(long number, const Answer& answer) { m_calls[number].queued.push_back(answer); }
    void alwaysCall(long number, const Answer& answer) { m_calls[number].standing = answer; }
    void queueOpen(const Answer& answer) { m_open.queued.push_back(answer); }
    // statfs figures of a path; a path without figures fails with ENOENT.
    void setFigures(const std::string& path, const struct statfs64& figures)
    {
        m_figures[path] = figures;
    }

    // ---- answers and areas of the VE statistics
    static Answer giving(long result, const std::string& area = std::string());
    static Answer failing(int error);
    // Writes value as width little-endian bytes at offset, growing area as needed.
    static void put(std::string& area, size_t offset, uint64_t value, size_t width);
    // ---- end of answers and areas of the VE statistics

    // Every call in order, and the device requests, system calls or pauses alone.
    std::vector<Call> calls;
    std::vector<Call> only(Kind kind) const;

    static constexpr int kDevice = 42;

private:
    struct Script {
        std::deque<Answer> queued;
        Answer standing;
    };
    static Call callOf(Kind kind);
    static Answer next(Script& script);
    static long give(const Answer& answer);

    static int openDevice(const char* path);
    static int ioctl(int fd, unsigned int command, void* record);
    static long platformCall(long number, long a1, long a2, long a3, long a4, long a5);
    static int statfs(const char* path, struct statfs64* figures);
    static void sleep(unsigned int seconds);

    std::map<unsigned int, Script> m_ioctl;
    std::map<long, Script> m_calls;
    Script m_open;
    std::map<std::string, struct statfs64> m_figures;
    KRAKernelCalls m_table;
    kracommon_clock::SleepFunction m_previousSleep;
};

} // namespace krasystest
