// The gate of the forks that go on running this program's code in the child.
//
// fork() copies the calling thread alone: a lock that another thread held at
// that moment stays held in the child for ever. The sanitizers' allocator
// takes none of its locks around fork(), so an operator process that a loop
// thread forks while the test's thread allocates can wait for ever at its
// first allocation. In the test programs such a fork therefore waits at this
// gate until every other thread of the process is parked (blocked in one of
// the fixtures' waits, where it holds nothing) and keeps them there until
// the fork is done.
//
// The gate closes for every start of a child that runs a function instead
// of a program (an operator process: the runner of every test program
// passes those through it) and for the children of forkChild() (runInChild
// among them). A child that execs at once makes only async-signal-safe
// calls before and passes freely.
#pragma once

#include "support/TestSupport.h"

namespace kratest {

// Closed while it lives: every other thread of the process parked, and kept
// so. A thread that does not park within a minute fails the case, named
// with what it was doing, and the gate stays open: the caller must not fork
// then.
class ClosedGate {
public:
    ClosedGate();
    ~ClosedGate();
    ClosedGate(const ClosedGate&) = delete;
    ClosedGate& operator=(const ClosedGate&) = delete;

    bool closed() const { return m_closer != 0; }

private:
    pid_t m_closer = 0; // the process that closed the gate, 0 while open
};

// Forks a child that goes on running this program's code, the gate closed
// around the fork: the child's pid, 0 in the child, -1 when the fork failed
// or the gate stayed open (the case has failed then).
pid_t forkChild();

} // namespace kratest
