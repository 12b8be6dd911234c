// The system layer's requests to the kernel, all through one table: device
// requests of the platform's control device, the platform's own system
// calls and file-system figures. Tests install a recording table (through
// sys/internal/TestSeams.h); production uses the real one. A new table
// forgets what the device calls cached (the device descriptor and the
// resource-counter call number). Pauses are the clock's
// (common/internal/Clock.h).
// For the project's own libraries only: every folder of the system layer
// reaches the kernel through this table.
#pragma once

#include <sys/vfs.h>

struct KRAKernelCalls {
    // open(path, O_RDWR): a descriptor, or -1 with errno.
    int (*openDevice)(const char* path);
    // One ioctl on a descriptor of the device: its result, errno on -1.
    int (*ioctl)(int fd, unsigned int command, void* record);
    // The platform's system call number with five arguments.
    long (*platformCall)(long number, long a1, long a2, long a3, long a4, long a5);
    // statfs() with 64-bit figures.
    int (*statfs)(const char* path, struct statfs64* figures);
};

// The table in use: the real one until a test installs another.
const KRAKernelCalls& kernelCalls();

// What the device calls cache for the life of the process (or of a table).
struct KRAKernelState {
    int device = -1;      // the control device's descriptor; -1 until it opens
    long counterCall = 0; // the resource-counter call number; 0 until chosen
};
KRAKernelState& kernelState();
