/*
 * Sends the platform's control-device requests and system calls through kernelCalls(), keeping
 * per-process choices in kernelState(): the opened device descriptor and the resource-counter call
 * number that answers. Device requests go through krLinIoctl, whose retry on a busy or rejecting
 * kernel sits under both the VE-enter loop and the generic device call. The counter query first
 * asks for the count, then sizes one buffer for a single call. errno is put back after each pause,
 * so callers see the kernel's error.
 */
#include "sys/platform/KRLinDevice.h"

#include "common/internal/Clock.h"
#include "sys/internal/KernelCalls.h"
#include "sys/internal/PlatformPaths.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace {

// The type byte a kernel knows every command under when it rejects the
// command's own (bits 8-15 of the number).
constexpr unsigned int kTypeMask = 0xFF00;
// Replacing bits 8-15 keeps the rest, e.g. 0x400C2E05 becomes 0x400C2A05.
constexpr unsigned int kFallbackType = 0x2A00; // '*'

// Device requests of one krLinIoctl.
constexpr int kIoctlAttempts = 2;

// Requests after the first of a VE enter that stays busy.
constexpr int kEnterRetries = 20;

// The buffer pointer travels through the generic call as a long, via uintptr_t.
long counterCall(long number, int function, unsigned long first, unsigned long second, void* buffer,
                 unsigned long size)
{
    return kernelCalls().platformCall(
        number, function, static_cast<long>(first), static_cast<long>(second),
        static_cast<long>(reinterpret_cast<uintptr_t>(buffer)), static_cast<long>(size));
}

} // namespace

int openKRLinDevice()
{
    KRAKernelState& state = kernelState();
    // A failed open leaves -1 stored, so the next call tries to open again.
    if (state.device < 0)
        state.device =
            kernelCalls().openDevice(krasys_paths::onNode(krasys_paths::kControlDevice).c_str());
    return state.device;
}

int krLinIoctl(int fd, unsigned int command, void* record)
{
    const KRAKernelCalls& calls = kernelCalls();
    for (int attempt = 1;; ++attempt) {
        int result = calls.ioctl(fd, command, record);
        if (result >= 0)
            return result;
        int error = errno;
        // Only ENOTTY and EBUSY lead to a second request; after ENOTTY that request carries the
        // changed type byte.
        if (error == ENOTTY)
            command = (command & ~kTypeMask) | kFallbackType;
        else if (error == EBUSY)
            kracommon_clock::sleep(1);
        else
            return result;
        // A pause may change errno, so the failure's own value is restored before a last-attempt
        // return.
        errno = error;
        if (attempt == kIoctlAttempts)
            return result;
    }
}

int krLinDeviceCall(unsigned int command, void* record)
{
    int fd = openKRLinDevice();
    return fd < 0 ? -1 : krLinIoctl(fd, command, record);
}

int krLinQuotaUgidCall(int a, int b, int c, int d, void* buffer)
{
    KRLinQuotaUgidRecord record = {a, b, c, d, buffer};
    return krLinDeviceCall(kKRLinQuotaUgidCommand, &record);
}

int krLinVEEnterCall(int veid, int flags, int argument)
{
    int fd = openKRLinDevice();
    return fd < 0 ? fd : krLinVEEnterCallEx(fd, veid, flags, argument);
}

int krLinVEEnterCallEx(int fd, int veid, int flags, int argument)
{
    KRLinVEEnterRecord record = {veid, flags, argument};
    int result = -1;
    // Each pass calls krLinIoctl, which may itself ask twice; passes after the first pause a
    // second, and the loop ends on success or on any error but EBUSY.
    for (int attempt = 0; attempt <= kEnterRetries; ++attempt) {
        result = krLinIoctl(fd, kKRLinVEEnterCommand, &record);
        int error = errno;
        if (attempt != 0)
            kracommon_clock::sleep(1);
        errno = error;
        if (result >= 0 || errno != EBUSY)
            break;
    }
    return result;
}

int krLinGetVeidsCall(KRLinVeidsRecord* record)
{
    int fd = openKRLinDevice();
    return fd < 0 ? -1 : kernelCalls().ioctl(fd, kKRLinVeidsCommand, record);
}

int krLinUbstatCall(int function, unsigned long first, unsigned long second, void* buffer,
                    unsigned long size)
{
    KRAKernelState& state = kernelState();
    // A stored number skips the probe; 0 means none has been chosen yet.
    if (state.counterCall != 0)
        return static_cast<int>(
            counterCall(state.counterCall, function, first, second, buffer, size));
    long result = counterCall(kKRLinCounterCall, function, first, second, buffer, size);
    // Any answer but ENOSYS, failures included, fixes 513 for the rest of the process.
    if (result >= 0 || errno != ENOSYS) {
        state.counterCall = kKRLinCounterCall;
        return static_cast<int>(result);
    }
    state.counterCall = kKRLinCounterFallback;
    return static_cast<int>(
        counterCall(kKRLinCounterFallback, function, first, second, buffer, size));
}

void* krLinUbcQueryCall(int veid)
{
    int count = krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
    // The kernel answers the size it wrote as an int: a buffer it could not
    // count is never answered exactly.
    if (count < 0 || count > (INT_MAX - static_cast<int>(kKRLinCounterHeaderSize)) /
                                 static_cast<int>(kKRLinCounterRecordSize))
        return nullptr;
    // The bound above keeps this within INT_MAX; for example, 3 counters give 3*32+8 = 104 bytes.
    unsigned long size =
        static_cast<unsigned long>(count) * kKRLinCounterRecordSize + kKRLinCounterHeaderSize;
    auto* buffer = static_cast<uint32_t*>(malloc(size));
    if (!buffer)
        return nullptr;
    // The 8-byte header starts as two zero 32-bit words before the kernel writes.
    buffer[0] = 0;
    buffer[1] = 0;
    int one = 1;
    int written = krLinUbstatCall(kKRLinCounterOfVE, static_cast<unsigned long>(veid),
                                  reinterpret_cast<uintptr_t>(&one), buffer, size);
    // A written size other than the exact buffer size is a failure, and the buffer is freed so
    // nothing stays allocated.
    if (written < 0 || static_cast<unsigned long>(written) != size) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}

int krLinSetLuidCall(void* luid)
{
    long argument = static_cast<long>(reinterpret_cast<uintptr_t>(luid));
    long result = kernelCalls().platformCall(kKRLinLuidCall, argument, 0, 0, 0, 0);
    // Only ENOSYS on a non-zero answer tries 251, and nothing is stored, so every call asks 511
    // first.
    if (result != 0 && errno == ENOSYS)
        result = kernelCalls().platformCall(kKRLinLuidFallback, argument, 0, 0, 0, 0);
    return static_cast<int>(result);
}
