/*
 * Stands in for the kernel calls used by the platform code (opening the device, ioctl, platform
 * calls, statfs) and for the clock's sleep. Static handlers reach the live instance through a
 * global and append each call to calls. Each handler answers from a script: queued answers first,
 * then the standing one. The constructor installs the table and the sleep, and the destructor
 * removes both, so answers set on the instance apply only while it lives.
 */
#include "sys/support/FakeKernel.h"

#include "sys/platform/KRLinDevice.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace krasystest {

namespace {

// Only one instance can be live: a second one overwrites this pointer, and either destructor
// clears it.
FakeKernel* current = nullptr;

// Commands are matched to their record with the type byte left out: the
// retry under type '*' sends the same record.
constexpr unsigned int kTypeMask = 0xFF00;

bool sameRequest(unsigned int command, unsigned int known)
{
    // For example, 0x1234 and 0x2A34 differ only in bits 8 to 15, so both mask to 0x0034 and
    // match.
    return (command & ~kTypeMask) == (known & ~kTypeMask);
}

// Copies at most limit bytes of the area to where.
void fill(void* where, const std::string& area, size_t limit)
{
    // A null target is skipped. Otherwise an area of 12 bytes with a limit of 8 copies 8, and a
    // shorter area leaves the rest of the target untouched.
    if (where)
        memcpy(where, area.data(), std::min(area.size(), limit));
}

template <class Record>
std::string bytesOf(const void* record)
{
    // Only the record itself is copied, so the areas its pointers reach are not part of the
    // recorded bytes.
    return std::string(static_cast<const char*>(record), sizeof(Record));
}

// The record's bytes as sent, and the answer's area put where it points.
std::string exchange(unsigned int command, void* record, const std::string& area)
{
    // The enter record gets nothing written back and is only recorded.
    if (sameRequest(command, kKRLinVEEnterCommand))
        return bytesOf<KRLinVEEnterRecord>(record);
    if (sameRequest(command, kKRLinVeidsCommand)) {
        auto* ids = static_cast<KRLinVeidsRecord*>(record);
        // A negative capacity copies nothing. A capacity of 4 allows at most 16 bytes.
        fill(ids->ids, area, static_cast<size_t>(std::max(ids->capacity, 0)) * sizeof(uint32_t));
        return bytesOf<KRLinVeidsRecord>(record);
    }
    if (sameRequest(command, kKRLinQuotaUgidCommand)) {
        fill(static_cast<KRLinQuotaUgidRecord*>(record)->buffer, area, area.size());
        return bytesOf<KRLinQuotaUgidRecord>(record);
    }
    if (sameRequest(command, kKRLinQuotaStatCommand)) {
        fill(static_cast<KRLinQuotaStatRecord*>(record)->area, area, kKRLinQuotaStatAreaSize);
        return bytesOf<KRLinQuotaStatRecord>(record);
    }
    if (sameRequest(command, kKRLinLoadCommand)) {
        fill(static_cast<KRLinLoadRecord*>(record)->area, area, area.size());
        return bytesOf<KRLinLoadRecord>(record);
    }
    // Unknown commands record no bytes but still return their answer.
    return std::string();
}

} // namespace

FakeKernel::FakeKernel()
    : m_table{&openDevice, &ioctl, &platformCall, &statfs},
      m_previousSleep(kracommon_clock::replaceSleep(&sleep))
{
    // Opens succeed with kDevice until answers are queued.
    m_open.standing.result = kDevice;
    // Set before the table is installed, so the first routed call finds the instance.
    current = this;
    setKernelCalls(&m_table);
}

FakeKernel::~FakeKernel()
{
    setKernelCalls(nullptr);
    kracommon_clock::replaceSleep(m_previousSleep);
    current = nullptr;
}

std::vector<FakeKernel::Call> FakeKernel::only(Kind kind) const
{
    std::vector<Call> selected;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
                 [kind](const Call& call) { return call.kind == kind; });
    return selected;
}

// ---- answers and areas of the VE statistics
FakeKernel::Answer FakeKernel::giving(long result, const std::string& area)
{
    Answer answer;
    answer.result = result;
    answer.area = area;
    return answer;
}

FakeKernel::Answer FakeKernel::failing(int error)
{
    Answer answer;
    answer.result = -1;
    answer.error = error;
    return answer;
}

void FakeKernel::put(std::string& area, size_t offset, uint64_t value, size_t width)
{
    // Stores value little-endian and grows the area with zeros. For example, put on an empty area
    // at offset 2 with 0x0102 and width 2 gives 00 00 02 01.
    if (area.size() < offset + width)
        area.resize(offset + width, '\0');
    for (size_t i = 0; i < width; ++i)
        area[offset + i] = char((value >> (8 * i)) & 0xFF);
}
// ---- end of answers and areas of the VE statistics

FakeKernel::Call FakeKernel::callOf(Kind kind)
{
    Call call;
    call.kind = kind;
    return call;
}

FakeKernel::Answer FakeKernel::next(Script& script)
{
    // Once the queue is empty, the standing answer repeats for every later call.
    if (script.queued.empty())
        return script.standing;
    Answer answer = script.queued.front();
    script.queued.pop_front();
    return answer;
}

long FakeKernel::give(const Answer& answer)
{
    // errno is touched only for negative results, as a failing call would leave it.
    if (answer.result < 0)
        errno = answer.error;
    return answer.result;
}

int FakeKernel::openDevice(const char* path)
{
    Call call = callOf(kOpen);
    call.path = path;
    current->calls.push_back(call);
    return static_cast<int>(give(next(current->m_open)));
}

int FakeKernel::ioctl(int, unsigned int command, void* record)
{
    // Scripts are looked up by the full command, type byte included, even though exchange ignores
    // that byte.
    Answer answer = next(current->m_ioctl[command]);
    Call call = callOf(kIoctl);
    call.command = command;
    // The answer's area is written before the record is copied, so the recorded bytes are those
    // seen after the call.
    call.record = exchange(command, record, answer.area);
    current->calls.push_back(call);
    return static_cast<int>(give(answer));
}

long FakeKernel::platformCall(long number, long a1, long a2, long a3, long a4, long a5)
{
    Answer answer = next(current->m_calls[number]);
    Call call = callOf(kPlatform);
    call.number = number;
    long args[5] = {a1, a2, a3, a4, a5};
    std::copy(args, args + 5, call.args);
    bool counters = number == kKRLinCounterCall || number == kKRLinCounterFallback;
    // The int at a3 is read before the answer's area is filled in.
    if (counters && a1 == kKRLinCounterOfVE && a3 != 0)
        call.pointed = *reinterpret_cast<const int*>(static_cast<uintptr_t>(a3));
    current->calls.push_back(call);
    // The counter calls' buffer and its size are the last two arguments.
    if (counters)
        fill(reinterpret_cast<void*>(static_cast<uintptr_t>(a4)), answer.area,
             static_cast<size_t>(a5));
    return give(answer);
}

int FakeKernel::statfs(const char* path, struct statfs64* figures)
{
    Call call = callOf(kStatfs);
    call.path = path;
    current->calls.push_back(call);
    auto found = current->m_figures.find(path);
    // Paths without figures fail with ENOENT.
    if (found == current->m_figures.end()) {
        errno = ENOENT;
        return -1;
    }
    *figures = found->second;
    return 0;
}

void FakeKernel::sleep(unsigned int seconds)
{
    Call call = callOf(kSleep);
    call.seconds = seconds;
    // Nothing waits, so code that retries after a sleep runs at once and each wait shows only as a
    // kSleep call.
    current->calls.push_back(call);
}

} // namespace krasystest
