/*
 * Runs the kernel-call wrappers against a FakeKernel that answers open, ioctl, platform calls,
 * statfs and sleep from queued or standing answers and records every call it receives. Each case
 * queues answers, runs a wrapper, then compares the return value, errno and a one-line-per-call
 * trace. The cases cover a second try under the '*' command after ENOTTY, paced retries on EBUSY,
 * a device descriptor opened once but opened again after a failed open, and fallbacks from one
 * platform call number to another. A fresh FakeKernel resets the open device and the remembered
 * counter call, and the byte records each request carried are decoded back into their fields.
 */
#include "sys/internal/KernelCalls.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using krasystest::FakeKernel;

namespace {

constexpr unsigned int kVEEnterStar = 0x400C2A05; // the VE enter under type '*'

// An answer that makes the faked call return -1 with errno set to error.
FakeKernel::Answer failing(int error)
{
    FakeKernel::Answer answer;
    answer.result = -1;
    answer.error = error;
    return answer;
}

// An answer with this result; area holds bytes the fake writes into the caller's buffer, as
// RecordsAsTheKernelSeesThem checks.
FakeKernel::Answer giving(long result, const std::string& area = std::string())
{
    FakeKernel::Answer answer;
    answer.result = result;
    answer.area = area;
    return answer;
}

// The calls as one line each: "open <path>", "ioctl <command>", "call <number>", "sleep <s>".
std::vector<std::string> trace(const FakeKernel& kernel)
{
    std::vector<std::string> lines;
    for (const FakeKernel::Call& call : kernel.calls) {
        char line[64];
        switch (call.kind) {
        case FakeKernel::kOpen: lines.push_back("open " + call.path); continue;
        // %08X gives eight uppercase hex digits, the form the expected traces use, such as "ioctl
        // 400C2E05".
        case FakeKernel::kIoctl: snprintf(line, sizeof(line), "ioctl %08X", call.command); break;
        case FakeKernel::kPlatform: snprintf(line, sizeof(line), "call %ld", call.number); break;
        case FakeKernel::kStatfs: lines.push_back("statfs " + call.path); continue;
        case FakeKernel::kSleep: snprintf(line, sizeof(line), "sleep %u", call.seconds); break;
        }
        lines.push_back(line);
    }
    return lines;
}

// Flags 8 and argument 0 are the values RecordsAsTheKernelSeesThem expects to find in the sent
// record.
int enter(int veid)
{
    return krLinVEEnterCall(veid, 8, 0);
}

// Reads a request's record back from the bytes the fake captured, so a test can check each field
// the kernel would see.
template <class Record>
Record decoded(const FakeKernel::Call& call)
{
    Record record;
    EXPECT_EQ(call.record.size(), sizeof(Record));
    memcpy(&record, call.record.data(), sizeof(Record));
    return record;
}

// One scenario: script queues answers before run is called, and calls is the expected trace.
struct CallCase {
    const char* name;
    std::function<void(FakeKernel&)> script;
    std::function<int()> run;
    int result;
    int error; // checked when result is -1
    std::vector<std::string> calls;
};

} // namespace

TEST(KernelCalls, RetriesFallbacksAndPauses)
{
    // Shared by reference between the cases that send a load request; its area is null because no
    // answer writes back.
    KRLinLoadRecord load = {101, nullptr};
    const CallCase cases[] = {
        {"unknown command: once more under '*', no pause",
         [](FakeKernel& k) {
             k.queueIoctl(kKRLinVEEnterCommand, failing(ENOTTY));
             k.queueIoctl(kVEEnterStar, failing(ENOTTY));
         },
         [] { return enter(101); },
         -1,
         ENOTTY,
         {"open /dev/krctl", "ioctl 400C2E05", "ioctl 400C2A05"}},
        {"known under '*'",
         [](FakeKernel& k) { k.queueIoctl(kKRLinLoadCommand, failing(ENOTTY)); },
         [&] { return krLinDeviceCall(kKRLinLoadCommand, &load); },
         0,
         0,
         {"open /dev/krctl", "ioctl 40082E06", "ioctl 40082A06"}},
        {"busy twice: two requests, two pauses",
         [](FakeKernel& k) { k.alwaysIoctl(kKRLinLoadCommand, failing(EBUSY)); },
         [&] { return krLinDeviceCall(kKRLinLoadCommand, &load); },
         -1,
         EBUSY,
         {"open /dev/krctl", "ioctl 40082E06", "sleep 1", "ioctl 40082E06", "sleep 1"}},
        {"other errors at once",
         [](FakeKernel& k) { k.queueIoctl(kKRLinLoadCommand, failing(EINVAL)); },
         [&] { return krLinDeviceCall(kKRLinLoadCommand, &load); },
         -1,
         EINVAL,
         {"open /dev/krctl", "ioctl 40082E06"}},
        {"VE enter: pauses after the second and third attempts only",
         [](FakeKernel& k) {
             // Four EBUSY answers and then an unscripted success, so the fifth request succeeds
             // and the call returns 0.
             for (int i = 0; i < 4; ++i)
                 k.queueIoctl(kKRLinVEEnterCommand, failing(EBUSY));
         },
         [] { return enter(101); },
         0,
         0,
         {"open /dev/krctl", "ioctl 400C2E05", "sleep 1", "ioctl 400C2E05", "sleep 1",
          "ioctl 400C2E05", "sleep 1", "ioctl 400C2E05", "sleep 1", "sleep 1", "ioctl 400C2E05",
          "sleep 1"}},
        {"VE enter: a VE that is not running stops at once",
         [](FakeKernel& k) { k.queueIoctl(kKRLinVEEnterCommand, failing(ESRCH)); },
         [] { return enter(101); },
         -1,
         ESRCH,
         {"open /dev/krctl", "ioctl 400C2E05"}},
        {"device missing: -1 and the next call opens again",
         [](FakeKernel& k) {
             // Two failed opens in a row: each call reports its own errno, and the third call
             // opens the device and sends its request.
             k.queueOpen(failing(ENOENT));
             k.queueOpen(failing(EACCES));
         },
         [&] {
             EXPECT_EQ(enter(101), -1);
             EXPECT_EQ(errno, ENOENT);
             EXPECT_EQ(krLinQuotaUgidCall(1, 2, 3, 4, nullptr), -1);
             EXPECT_EQ(errno, EACCES);
             static KRLinVeidsRecord none = {0, nullptr};
             return krLinGetVeidsCall(&none);
         },
         0,
         0,
         {"open /dev/krctl", "open /dev/krctl", "open /dev/krctl", "ioctl 80087801"}},
        {"the device opens once",
         [](FakeKernel&) {},
         [] {
             // The second call returns the descriptor kept from the first, so the trace holds a
             // single open.
             EXPECT_EQ(openKRLinDevice(), FakeKernel::kDevice);
             return openKRLinDevice();
         },
         FakeKernel::kDevice,
         0,
         {"open /dev/krctl"}},
        {"counters: 253 for the rest of the process once 513 is missing",
         [](FakeKernel& k) {
             // 513 answers ENOSYS, so the call moves to 253, which gives 7; the next call goes
             // straight to 253 and reports its EPERM without trying 513 again.
             k.queueCall(kKRLinCounterCall, failing(ENOSYS));
             k.queueCall(kKRLinCounterFallback, giving(7));
             k.queueCall(kKRLinCounterFallback, failing(EPERM));
         },
         [] {
             EXPECT_EQ(krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0), 7);
             return krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
         },
         -1,
         EPERM,
         {"call 513", "call 253", "call 253"}},
        {"counters: 513 kept once it answers, even with an error",
         [](FakeKernel& k) { k.queueCall(kKRLinCounterCall, failing(EPERM)); },
         [] {
             // 513 refuses with EPERM but is known to exist, so the second call uses 513 again and
             // takes the fake's unscripted success.
             EXPECT_EQ(krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0), -1);
             return krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
         },
         0,
         0,
         {"call 513", "call 513"}},
        {"login id: 511's success",
         [](FakeKernel&) {},
         [] { return krLinSetLuidCall(nullptr); },
         0,
         0,
         {"call 511"}},
        {"login id: 511's refusal",
         [](FakeKernel& k) { k.queueCall(kKRLinLuidCall, failing(EPERM)); },
         [] { return krLinSetLuidCall(nullptr); },
         -1,
         EPERM,
         {"call 511"}},
        {"login id: 251 when 511 is missing, not remembered",
         [](FakeKernel& k) {
             // Standing answers: each call tries 511 and then 251, because the fallback is not
             // remembered.
             k.alwaysCall(kKRLinLuidCall, failing(ENOSYS));
             k.alwaysCall(kKRLinLuidFallback, giving(0));
         },
         [] {
             EXPECT_EQ(krLinSetLuidCall(nullptr), 0);
             return krLinSetLuidCall(nullptr);
         },
         0,
         0,
         {"call 511", "call 251", "call 511", "call 251"}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new FakeKernel per case, so no open device or remembered call number carries over from
        // the previous case.
        FakeKernel kernel;
        c.script(kernel);
        // Cleared first so that a stale errno cannot match; it is read right after run, before any
        // check can change it.
        errno = 0;
        int result = c.run();
        int error = errno;
        EXPECT_EQ(result, c.result);
        if (c.result == -1) {
            EXPECT_EQ(error, c.error) << strerror(error);
        }
        EXPECT_EQ(trace(kernel), c.calls);
    }
}

TEST(KernelCalls, BusyVEGivesUpAfterTwentyOneRequests)
{
    FakeKernel kernel;
    kernel.alwaysIoctl(kKRLinVEEnterCommand, failing(EBUSY));
    // The Ex form takes the descriptor directly, so no open is recorded; only the counts of
    // requests and pauses are checked.
    EXPECT_EQ(krLinVEEnterCallEx(FakeKernel::kDevice, 101, 8, 0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(kernel.only(FakeKernel::kIoctl).size(), 42u);
    EXPECT_EQ(kernel.only(FakeKernel::kSleep).size(), 62u);
}

TEST(KernelCalls, RecordsAsTheKernelSeesThem)
{
    FakeKernel kernel;
    // Room for two 52-byte entries; the fake answers 2 and fills all 104 bytes with 'q'.
    char quotaBuffer[52 * 2];
    std::string entries(sizeof(quotaBuffer), 'q');
    kernel.queueIoctl(kKRLinQuotaUgidCommand, giving(2, entries));
    EXPECT_EQ(krLinQuotaUgidCall(1, 101, 0, 2, quotaBuffer), 2);
    EXPECT_EQ(std::string(quotaBuffer, sizeof(quotaBuffer)), entries);

    char statArea[kKRLinQuotaStatAreaSize];
    KRLinQuotaStatRecord stat = {kKRLinQuotaStatSubcommand, 101, statArea, 0};
    kernel.queueIoctl(kKRLinQuotaStatCommand, giving(0, std::string(80, 's')));
    EXPECT_EQ(krLinDeviceCall(kKRLinQuotaStatCommand, &stat), 0);
    EXPECT_EQ(std::string(statArea, sizeof(statArea)), std::string(sizeof(statArea), 's'));

    char loadArea[64];
    KRLinLoadRecord load = {102, loadArea};
    kernel.queueIoctl(kKRLinLoadCommand, giving(0, std::string(sizeof(loadArea), 'l')));
    EXPECT_EQ(krLinDeviceCall(kKRLinLoadCommand, &load), 0);
    // The last of the 64 bytes is written, so the whole area was filled.
    EXPECT_EQ(loadArea[63], 'l');

    // No answer is queued, so the fake's default success is taken; this is the fourth request
    // decoded below.
    EXPECT_EQ(krLinVEEnterCall(103, 8, 0), 0);

    std::vector<FakeKernel::Call> sent = kernel.only(FakeKernel::kIoctl);
    ASSERT_EQ(sent.size(), 4u);
    auto quota = decoded<KRLinQuotaUgidRecord>(sent[0]);
    EXPECT_EQ(quota.a, 1);
    EXPECT_EQ(quota.b, 101);
    EXPECT_EQ(quota.c, 0);
    EXPECT_EQ(quota.d, 2);
    EXPECT_EQ(quota.buffer, quotaBuffer);
    auto stats = decoded<KRLinQuotaStatRecord>(sent[1]);
    EXPECT_EQ(stats.subcommand, 10);
    EXPECT_EQ(stats.veid, 101);
    EXPECT_EQ(stats.area, statArea);
    EXPECT_EQ(stats.zero, 0);
    auto loaded = decoded<KRLinLoadRecord>(sent[2]);
    EXPECT_EQ(loaded.veid, 102);
    EXPECT_EQ(loaded.area, loadArea);
    auto entered = decoded<KRLinVEEnterRecord>(sent[3]);
    EXPECT_EQ(entered.veid, 103);
    EXPECT_EQ(entered.flags, 8);
    EXPECT_EQ(entered.argument, 0);
}

TEST(KernelCalls, RunningVEsBeyondTheCapacity)
{
    FakeKernel kernel;
    uint32_t ids[4] = {0, 0, 0, 0};
    // Six VEs run but the record allows three: the call returns 6, fills ids[0..2] and leaves
    // ids[3] at 0.
    uint32_t running[6] = {101, 102, 103, 104, 105, 106};
    kernel.queueIoctl(kKRLinVeidsCommand,
                      giving(6, std::string(reinterpret_cast<char*>(running), sizeof(running))));
    KRLinVeidsRecord record = {3, ids};
    EXPECT_EQ(krLinGetVeidsCall(&record), 6);
    EXPECT_EQ(ids[0], 101u);
    EXPECT_EQ(ids[2], 103u);
    EXPECT_EQ(ids[3], 0u); // beyond the capacity: untouched
    auto sent = decoded<KRLinVeidsRecord>(kernel.only(FakeKernel::kIoctl).at(0));
    EXPECT_EQ(sent.capacity, 3);
    EXPECT_EQ(sent.ids, ids);

    // A plain request: no retry of a busy device.
    kernel.queueIoctl(kKRLinVeidsCommand, failing(EBUSY));
    EXPECT_EQ(krLinGetVeidsCall(&record), -1);
    EXPECT_EQ(kernel.only(FakeKernel::kIoctl).size(), 2u);
    EXPECT_TRUE(kernel.only(FakeKernel::kSleep).empty());
}

TEST(KernelCalls, CountersOfOneVE)
{
    const std::string counters(2 * 32, 'c');
    {
        FakeKernel kernel;
        // The first call asks for the count with a size of 0; the second asks for 2 * 32 + 8 = 72
        // bytes and gets 8 zero bytes followed by 64 counter bytes.
        kernel.queueCall(kKRLinCounterCall, giving(2));
        kernel.queueCall(kKRLinCounterCall, giving(2 * 32 + 8, std::string(8, '\0') + counters));
        auto* buffer = static_cast<char*>(krLinUbcQueryCall(101));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(buffer + 8, counters.size()), counters);
        // The buffer comes back to the caller, who releases it with free.
        free(buffer);
        std::vector<FakeKernel::Call> asked = kernel.only(FakeKernel::kPlatform);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].args[0], kKRLinCounterCount);
        EXPECT_EQ(asked[0].args[4], 0);
        EXPECT_EQ(asked[1].args[0], kKRLinCounterOfVE);
        EXPECT_EQ(asked[1].args[1], 101);
        EXPECT_EQ(asked[1].pointed, 1);
        EXPECT_EQ(asked[1].args[4], 2 * 32 + 8);
    }
    // Each of these gives NULL and leaves nothing allocated (LeakSanitizer).
    const std::vector<std::vector<FakeKernel::Answer>> failures = {
        {failing(EPERM)},             // the count fails
        {giving(-2)},                 // a negative count
        {giving(67108864)},           // a size the kernel could not answer
        {giving(2), giving(2 * 32)},  // a short answer
        {giving(2), failing(EFAULT)}, // the counters fail
        {giving(0), giving(16)},      // a long answer
    };
    // Each list holds every answer the wrapper asks for: the platform call count equals the list's
    // length, so the wrapper stops at the first bad answer. With a count of 0 the expected size is
    // 8, so an answer of 16 is too long.
    for (const auto& answers : failures) {
        FakeKernel kernel;
        for (const FakeKernel::Answer& answer : answers)
            kernel.queueCall(kKRLinCounterCall, answer);
        EXPECT_EQ(krLinUbcQueryCall(101), nullptr) << answers.front().result;
        EXPECT_EQ(kernel.only(FakeKernel::kPlatform).size(), answers.size());
    }
}

// The first table switches the counter call to its fallback and opens the device; the fresh table
// sees 513 and a new open again, so both cached values are reset with a new FakeKernel.
TEST(KernelCalls, NewTableForgetsTheCache)
{
    {
        FakeKernel kernel;
        kernel.queueCall(kKRLinCounterCall, failing(ENOSYS));
        krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
        EXPECT_EQ(openKRLinDevice(), FakeKernel::kDevice);
    }
    FakeKernel kernel;
    krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
    EXPECT_EQ(openKRLinDevice(), FakeKernel::kDevice);
    const std::vector<std::string> expected = {"call 513", "open /dev/krctl"};
    EXPECT_EQ(trace(kernel), expected);
}
