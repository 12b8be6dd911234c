// The real kernel table on a 64-bit node: none of the platform's system
// calls or device requests goes out (their numbers are other calls here), so
// a seccomp filter that kills the process on any of those numbers lets it
// live, and every call answers "no such call".
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/TestSeams.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/registration/KRASysFunctionality.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#endif

namespace {

#if defined(__x86_64__)
// Kills the process on system calls 251, 253, 511 and 513 of x86-64.
bool forbidPlatformNumbers()
{
    // The program loads the architecture word first and sends anything other than x86-64 to the
    // first allow. For x86-64 it loads the call number, and each equality test jumps straight to
    // the final kill. For example, the first test's offset of 4 skips the three later tests and
    // the allow, so one match is enough.
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kKRLinLuidFallback, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kKRLinCounterFallback, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kKRLinLuidCall, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kKRLinCounterCall, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    struct sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])),
                                program};
    // No-new-privileges must be set first, or an unprivileged process may not install a seccomp
    // filter; a failure of either prctl returns false and leaves errno for the caller's message.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

void expectNoSuchCall(int result, const char* call)
{
    // errno is read before the expectations run, since reporting a failed expectation could change
    // it.
    int error = errno;
    EXPECT_EQ(result, -1) << call;
    EXPECT_EQ(error, ENOSYS) << call;
}
#endif

} // namespace

TEST(RealKernel, NothingReachesTheKernelOffThirtyTwoBitX86)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#else
    kratest::TempDir root;
    // The device path holds a plain file, so the open below can succeed without a real device and
    // only the requests themselves are judged.
    ASSERT_EQ(mkdir(root.file("dev").c_str(), 0755), 0);
    ASSERT_TRUE(kratest::writeFile(root.file("dev/krctl"), "not a device"));
    // A seccomp filter can never be removed from a process, so it is installed only in a child,
    // and the parent checks only the exit code.
    int code = kratest::runInChild([&] {
        setKernelCalls(nullptr);
        setKRASystemRoot(root.path().c_str());
        ASSERT_TRUE(forbidPlatformNumbers()) << strerror(errno);
        int fd = openKRLinDevice();
        ASSERT_GE(fd, 0);
        KRLinLoadRecord load = {101, nullptr};
        KRLinVeidsRecord veids = {0, nullptr};
        int luid = 0;
        expectNoSuchCall(krLinIoctl(fd, kKRLinLoadCommand, &load), "ioctl");
        expectNoSuchCall(krLinDeviceCall(kKRLinLoadCommand, &load), "device call");
        expectNoSuchCall(krLinQuotaUgidCall(1, 101, 0, 0, nullptr), "quota");
        expectNoSuchCall(krLinVEEnterCall(101, 8, 0), "VE enter");
        expectNoSuchCall(krLinVEEnterCallEx(fd, 101, 8, 0), "VE enter on a descriptor");
        expectNoSuchCall(krLinGetVeidsCall(&veids), "running VEs");
        expectNoSuchCall(krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0), "counters");
        // The same call is made a second time and must fail the same way, so nothing kept from the
        // first failure changes the answer.
        expectNoSuchCall(krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0), "counters again");
        // This query answers with a pointer, so its failure shows as null and errno is checked on
        // its own.
        EXPECT_EQ(krLinUbcQueryCall(101), nullptr);
        EXPECT_EQ(errno, ENOSYS);
        expectNoSuchCall(krLinSetLuidCall(&luid), "login id");
    });
    EXPECT_EQ(code, 0) << "128 + 31 is the filter's kill";
#endif
}
