// The two descriptors of one pipe, owned until closed or handed over; both
// ends still open are closed when the pair goes.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT StdPipe {
public:
    StdPipe() = default;
    ~StdPipe();
    StdPipe(const StdPipe&) = delete;
    StdPipe& operator=(const StdPipe&) = delete;

    // Creates the pipe: end 0 reads, end 1 writes. 0, or -1 with errno set
    // and both ends left at -1.
    int pipe();
    // The descriptor of an end (still owned by the pair), -1 when not open.
    int get(int end) const { return m_fd[end]; }
    // Closes an end if it is open.
    void close(int end);
    // Hands an end over to the caller: the pair forgets it.
    int take(int end);

private:
    int m_fd[2] = {-1, -1};
};
