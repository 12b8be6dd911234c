// The thin layer over the platform's kernel: requests on its control device
// (running VEs, entering a VE, load and quota figures) and its two system
// calls (resource counters, login identifiers), with the retry rules for a
// busy or rejecting kernel and the fallback call numbers. Exported with
// unmangled names so that other programs use them too. Every function
// leaves the kernel's error number in errno on failure and sets no message
// text: callers write their own.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

// The records the device reads and fills, field by field as the platform's
// kernel lays them out on 32-bit x86 (all fields 32 bits; a pointer is an
// address in the caller's memory). The size is part of each command number.

// Enters a VE (command kKRLinVEEnterCommand).
struct KRLinVEEnterRecord {
    int32_t veid;
    int32_t flags;
    int32_t argument;
};
inline constexpr unsigned int kKRLinVEEnterCommand = 0x400C2E05;

// The running VEs: the device writes at most capacity identifiers into ids
// and answers how many VEs run (command kKRLinVeidsCommand).
struct KRLinVeidsRecord {
    int32_t capacity;
    uint32_t* ids;
};
inline constexpr unsigned int kKRLinVeidsCommand = 0x80087801;

// Per-user and per-group quota: four integers of the caller and its buffer
// (command kKRLinQuotaUgidCommand).
struct KRLinQuotaUgidRecord {
    int32_t a;
    int32_t b;
    int32_t c;
    int32_t d;
    void* buffer;
};
inline constexpr unsigned int kKRLinQuotaUgidCommand = 0xC0142B03;

// Quota statistics of a VE into a 56-byte area (command
// kKRLinQuotaStatCommand, sub-command kKRLinQuotaStatSubcommand).
struct KRLinQuotaStatRecord {
    int32_t subcommand;
    int32_t veid;
    void* area;
    int32_t zero;
};
inline constexpr unsigned int kKRLinQuotaStatCommand = 0xC0102B02;
inline constexpr int32_t kKRLinQuotaStatSubcommand = 10;
inline constexpr unsigned int kKRLinQuotaStatAreaSize = 56;

// Load and CPU figures of a VE (command kKRLinLoadCommand).
struct KRLinLoadRecord {
    int32_t veid;
    void* area;
};
inline constexpr unsigned int kKRLinLoadCommand = 0x40082E06;

// The platform's system calls and the numbers older kernels answer on.
inline constexpr long kKRLinCounterCall = 513;
inline constexpr long kKRLinCounterFallback = 253;
inline constexpr long kKRLinLuidCall = 511;
inline constexpr long kKRLinLuidFallback = 251;

// Functions of the resource-counter call.
inline constexpr int kKRLinCounterCount = 0x50000; // counters per VE
inline constexpr int kKRLinCounterVEs = 0x40000;   // identifiers of the VEs counted
inline constexpr int kKRLinCounterOfVE = 0x30000;  // every counter of one VE
// krLinUbcQueryCall's buffer: a header, then one record per counter.
inline constexpr unsigned int kKRLinCounterHeaderSize = 8;
inline constexpr unsigned int kKRLinCounterRecordSize = 32;

extern "C" {

// The control device's descriptor, opened read-write at the first call and
// kept; while it cannot be opened every call tries again (-1 meanwhile).
KRA_EXPORT int openKRLinDevice();

// One device request: retried once with type byte '*' when the kernel does
// not know the command (ENOTTY), or after a second's pause when it is busy
// (EBUSY); the result of the last attempt.
KRA_EXPORT int krLinIoctl(int fd, unsigned int command, void* record);

// krLinIoctl on the device; -1 when it cannot be opened.
KRA_EXPORT int krLinDeviceCall(unsigned int command, void* record);

// The quota request with the record {a, b, c, d, buffer}.
KRA_EXPORT int krLinQuotaUgidCall(int a, int b, int c, int d, void* buffer);

// Enters veid: the device's open result when it cannot be opened, else
// krLinVEEnterCallEx on it.
KRA_EXPORT int krLinVEEnterCall(int veid, int flags, int argument);

// Enters veid, asking again each second (at most 21 requests) while the VE
// is busy; stops at any other answer.
KRA_EXPORT int krLinVEEnterCallEx(int fd, int veid, int flags, int argument);

// The running VEs by one plain request: their number, which may exceed the
// record's capacity (only that many are written); -1 when the device cannot
// be opened.
KRA_EXPORT int krLinGetVeidsCall(KRLinVeidsRecord* record);

// The resource-counter call: number 513, or 253 for the rest of the process
// once 513 turns out missing.
KRA_EXPORT int krLinUbstatCall(int function, unsigned long first, unsigned long second,
                               void* buffer, unsigned long size);

// Every resource counter of veid, in a buffer from malloc() that the caller
// frees with free(): the kernel's header and one record per counter. NULL on
// any failure, with nothing left allocated.
KRA_EXPORT void* krLinUbcQueryCall(int veid);

// The login-identifier call: number 511, or 251 when 511 is missing (asked
// again each time).
KRA_EXPORT int krLinSetLuidCall(void* luid);

} // extern "C"

#if defined(__i386__)
// Each record is exactly the size its command number carries (bits 16-29).
constexpr unsigned int krLinRecordSize(unsigned int command)
{
    return (command >> 16) & 0x3FFF;
}
static_assert(sizeof(KRLinVEEnterRecord) == krLinRecordSize(kKRLinVEEnterCommand));
static_assert(sizeof(KRLinVeidsRecord) == krLinRecordSize(kKRLinVeidsCommand));
static_assert(sizeof(KRLinQuotaUgidRecord) == krLinRecordSize(kKRLinQuotaUgidCommand));
static_assert(sizeof(KRLinQuotaStatRecord) == krLinRecordSize(kKRLinQuotaStatCommand));
static_assert(sizeof(KRLinLoadRecord) == krLinRecordSize(kKRLinLoadCommand));
#endif
