// The system layer's requests to the kernel, all through one table: device
// requests of the platform's control device, the platform's own system
// calls, file-system figures and pauses. Tests install a recording table;
// production uses the real one. A new table forgets what the device calls
// cached (the device descriptor and the resource-counter call number).
// For the project's own libraries only: every folder of the system layer
// reaches the kernel (pauses included) through this table.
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
    // Pauses the calling thread.
    void (*sleep)(unsigned int seconds);
};

// The table in use: the real one until a test installs another.
const KRAKernelCalls& kernelCalls();

// Installs table (null: the real one again); the table must outlive its
// use. Forgets the cached device descriptor (closing the real one) and the
// chosen resource-counter call.
void setKernelCalls(const KRAKernelCalls* table);

// What the device calls cache for the life of the process (or of a table).
struct KRAKernelState {
    int device = -1;      // the control device's descriptor; -1 until it opens
    long counterCall = 0; // the resource-counter call number; 0 until chosen
};
KRAKernelState& kernelState();
