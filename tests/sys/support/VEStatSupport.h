// Stand-ins of the VE statistics tests: scripted tool answers, fixture
// files of the node and the kernel's quota, load and CPU areas.
#pragma once

#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "lib/vemodel/KRAVEAccess.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/NodeUtils.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace krasystest {

using kratest::ScriptedChildRunner;

// The VE the statistics tests ask about.
inline constexpr int kVE = 101;

// The fixture access's VE.
inline std::unique_ptr<KRAVECore> veOf(int veid)
{
    return std::unique_ptr<KRAVECore>(veaccess->getVE(veid));
}

// A tool's output and exit code.
inline ScriptedChildRunner::Answer output(const std::string& out, int exitCode = 0)
{
    ScriptedChildRunner::Answer answer;
    answer.out = out;
    answer.status = exitCode << 8;
    return answer;
}

// A tool that cannot be started.
inline ScriptedChildRunner::Answer notStarted()
{
    ScriptedChildRunner::Answer answer;
    answer.execError = ENOENT;
    return answer;
}

// Writes a fixture file of the node, its directories made.
inline void put(const SysRoot& node, const char* path, const std::string& text)
{
    std::string full = node.path() + path;
    ASSERT_EQ(mkDeepDir(full.c_str(), 0755, 1), 0);
    ASSERT_TRUE(kratest::writeFile(full, text));
}

// The kernel's load and CPU area; idle and starvation in cycles.
inline std::string loadArea(uint32_t user, uint32_t nice, uint32_t system, uint64_t idle,
                            uint64_t starvation, int whole = 0, int hundredths = 0)
{
    std::string area(64, '\0');
    FakeKernel::put(area, 0, user, 4);
    FakeKernel::put(area, 4, nice, 4);
    FakeKernel::put(area, 8, system, 4);
    FakeKernel::put(area, 16, idle, 8);
    FakeKernel::put(area, 24, starvation, 8);
    for (size_t at : {40, 48, 56}) {
        FakeKernel::put(area, at, uint32_t(whole), 4);
        FakeKernel::put(area, at + 4, uint32_t(hundredths), 4);
    }
    return area;
}

// The kernel's quota statistics of a VE; byte counts.
inline std::string quotaArea(uint64_t used, uint64_t soft, uint64_t hard)
{
    std::string area(56, '\0');
    FakeKernel::put(area, 0, hard, 8);
    FakeKernel::put(area, 8, soft, 8);
    FakeKernel::put(area, 16, 11, 4);
    FakeKernel::put(area, 20, used, 8);
    FakeKernel::put(area, 28, 500, 4);
    FakeKernel::put(area, 32, 400, 4);
    FakeKernel::put(area, 36, 12, 4);
    FakeKernel::put(area, 40, 30, 4);
    FakeKernel::put(area, 44, 13, 4);
    FakeKernel::put(area, 48, 14, 4);
    return area;
}

// The node's description files with its CPU clock.
inline void nodeFiles(const SysRoot& node, const std::string& mhz)
{
    put(node, krasys_paths::kMemInfo,
        "MemTotal: 1000 kB\nMemFree: 400 kB\nSwapTotal: 200 kB\nSwapFree: 50 kB\n");
    put(node, krasys_paths::kCpuInfo, "processor : 0\ncpu MHz : " + mhz + "\nbogomips : 10\n");
    put(node, krasys_paths::kStat, "cpu  10 20 30 40\ncpu0 10 20 30 40\n");
    put(node, krasys_paths::kLoadAvg, "0.50 0.25 0.10 1/100 5\n");
}

} // namespace krasystest
