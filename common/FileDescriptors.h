// Raw descriptors: validity, close-on-exec and blocking flags, transient
// errors, whole reads and writes, and passing an open descriptor to another
// process over a UNIX socket.
#pragma once

#include "common/Compiler.h"

#include <unistd.h>

#include <cerrno>

// Descriptors are ints; -1 marks "none", every value >= 0 counts as valid.
inline int CloseHandle(int fd)
{
    return close(fd);
}

inline int IsValidHandle(int fd)
{
    return fd >= 0;
}

inline int* InvalidateHandle(int* fd)
{
    *fd = -1;
    return fd;
}

// Sets (on != 0) or clears the close-on-exec flag; 0 or -1.
KRA_EXPORT int set_cloexec(int fd, int on);

// Clears O_NONBLOCK when blocking != 0, sets it otherwise; 0 or -1.
KRA_EXPORT int set_blocking(int fd, int blocking);

// True for the errors after which a read or write is simply tried again: a
// non-blocking descriptor that has nothing for now (EAGAIN, EWOULDBLOCK) or a
// call interrupted by a signal (EINTR). Any other error concerns the descriptor.
inline bool is_transient_errno(int error)
{
#if EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK)
        return true;
#endif
    // Where both names are one number, testing it twice would draw a warning.
    return error == EAGAIN || error == EINTR;
}

// Reads until n bytes are in or the input ends: n, the smaller count at the
// end of input, or -1 on an error (bytes already read are then not reported).
// An interrupting signal ends it with -1 and errno EINTR. n <= 0 returns n.
KRA_EXPORT int Read(int fd, void* buffer, int n);

// Writes all n bytes: n, or -1 on an error (EINTR included).
KRA_EXPORT int Write(int fd, const void* data, int n);

// Sends fd (which stays open here) to the peer of a UNIX socket as one
// message of one byte; 0 when sent, else -1.
KRA_EXPORT int writeFD(int socket, int fd);

// Receives one descriptor sent by writeFD, close-on-exec, into *fd; 0, or -1
// when the peer closed, on an error (*fd untouched) or when the message
// carried no single descriptor (*fd = -1; any descriptors it did carry are closed).
KRA_EXPORT int readFD(int socket, int* fd);
