// The pool accesser of an external operator: each process of the pool is the
// operator's program, started with exec on one end of a socket pair and
// handed the director's configuration as its first message.
#pragma once

#include "common/Compiler.h"
#include "runtime/core/KRAAccesserPool.h"

#include <sys/types.h>

class KRA_EXPORT KRAAccesserExtern : public KRAAccesserPool {
public:
    // A program that does not take its configuration within this time is
    // ended: the director's loop must not wait on it for ever.
    static constexpr int kConfigWriteSeconds = 10;

    // argv belongs to the factory.
    KRAAccesserExtern(KRAOperator* director, KRAOpFactory* factory, int pool, int heavyPool,
                      int urgentPool, const char* const* argv);
    ~KRAAccesserExtern() override;

    // Starts one process: null without a program or when no process can be
    // made. A program that cannot be run, or does not take the configuration
    // in time, still gives a transport whose end the pool sees at once.
    KRATransport* opStart() override;

    // Starts argv on one end of a new socket pair (descriptors 0 and 1;
    // standard error inherited, every other descriptor closed, signals at
    // their defaults, a process group of its own): the process id with fd
    // the other end, or -1 with the last error text set. A failed exec is
    // logged; its process has ended then.
    static pid_t createProcess(const char* const* argv, int& fd);

private:
    bool sendConfiguration(int fd);

    const char* const* m_argv;
};
