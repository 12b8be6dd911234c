// The node's template caches over a scripted krpkg: the listing's records,
// the vectors of the cache operations, the records create reports and
// names that must never reach the tool.
#include "sys/support/PackageToolSupport.h"

#include "common/ErrorMessage.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/DRASnapshotInfo.h"
#include "sys/content/KRASnapshotSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using krasystest::answer;
using krasystest::startedVectors;
using Words = std::vector<std::string>;

namespace {

// Wait status with exit code 3 in the high byte, so the cases expect the operations to return 3
// when the tool ends with it.
const int kExit3 = 3 << 8;

// Flattens each record to one line, id|name|summary|platform|os-flag|cached-flag, so a whole
// listing compares as one string; an uncached non-os record would end in "||\n".
std::string shown(const std::vector<DRASnapshotInfo>& infos)
{
    std::string text;
    for (const DRASnapshotInfo& info : infos)
        text += info.id + "|" + info.package.name + "|" + info.package.summary + "|" +
                info.package.platform + (info.package.os ? "|os" : "|") +
                (info.package.cached ? "|cached\n" : "|\n");
    return text;
}

} // namespace

TEST(KRASnapshotSystem, ListLines)
{
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    // The scripted listing covers the edge cases: "centos\t: CentOS 5" keeps the leading space of
    // its summary, "fedora x:y :z" gets no summary, and the empty last line still yields a record
    // with empty id and name.
    tools.script(answer("centos\t: CentOS 5\nfedora x:y :z\nplain\n\n"));
    // Consumed by list(nullptr), which still starts the tool even though no vector receives the
    // records, as the two identical vectors at the end show.
    tools.script(answer("ignored\n"));
    KRASnapshotSystem snapshots;
    std::vector<DRASnapshotInfo> infos;
    EXPECT_EQ(snapshots.list(&infos), 0);
    EXPECT_EQ(shown(infos), "centos|centos| CentOS 5|Linux|os|\n"
                            "fedora|fedora||Linux|os|\n"
                            "plain|plain||Linux|os|\n"
                            "|||Linux|os|\n");
    EXPECT_EQ(snapshots.list(nullptr), 0);
    EXPECT_EQ(startedVectors(tools), Words(2, "krpkg list -q -i -c -O --with-summary"));
}

TEST(KRASnapshotSystem, CacheOperations)
{
    vptr_vector<DRAPackage> all;
    all.push_back(new DRAPackageKRTemplate);
    vptr_vector<DRAPackage> mixed;
    mixed.push_back(new DRAPackageKRTemplate);
    mixed.back()->name = "centos";
    mixed.push_back(new DRAPackageRpm);
    mixed.back()->name = "bash";
    // status is the scripted wait status of the single tool run, result the expected return,
    // vector the one expected command line and records the shown() text of what the call reports.
    const struct {
        const char* name;
        std::function<int(KRASnapshotSystem&, std::vector<DRASnapshotInfo>*)> operation;
        int status;
        int result;
        std::string vector;
        std::string records;
    } cases[] = {
        {"create for every template",
         [&](KRASnapshotSystem& s, auto* infos) { return s.create(all, infos); }, 0, 0,
         "krpkg create cache -q", "|||Linux|os|cached\n"},
        {"create passes an rpm too",
         [&](KRASnapshotSystem& s, auto* infos) { return s.create(mixed, infos); }, 0, 0,
         "krpkg create cache -q centos bash",
         "centos|centos||Linux|os|cached\nbash|bash||Linux|os|cached\n"},
        {"a failed create reports nothing",
         [&](KRASnapshotSystem& s, auto* infos) { return s.create(mixed, infos); }, kExit3, 3,
         "krpkg create cache -q centos bash", ""},
        {"remove nothing", [](KRASnapshotSystem& s, auto*) { return s.remove({}); }, 0, 0,
         "krpkg remove cache -q", ""},
        {"update names",
         [](KRASnapshotSystem& s, auto*) {
             // A tool exit of 3 comes back from update as 3, unpacked from the wait status kExit3.
             return s.update({"centos", "fedora"});
         },
         kExit3, 3, "krpkg update cache -q centos fedora", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kratest::ScriptedChildRunner tools;
        tools.strict = true;
        // Exactly one answer per case, so each operation must start the tool once, which the
        // vector check below confirms.
        tools.script(answer("", c.status));
        KRASnapshotSystem snapshots;
        std::vector<DRASnapshotInfo> infos;
        EXPECT_EQ(c.operation(snapshots, &infos), c.result);
        EXPECT_EQ(startedVectors(tools), Words{c.vector});
        // An unnamed template adds no name to the vector but still reports one cached record, and
        // a failed create reports no records at all.
        EXPECT_EQ(shown(infos), c.records);
    }
}

TEST(KRASnapshotSystem, UnsafeNamesNeverReachTheTool)
{
    // Each name is refused for its own reason: a leading dash, an embedded space, an embedded
    // newline.
    for (const char* bad : {"-x", "a b", "a\nb"}) {
        SCOPED_TRACE(bad);
        kratest::ScriptedChildRunner tools;
        tools.strict = true;
        KRASnapshotSystem snapshots;
        // The good name before the bad one proves every name is checked before anything starts;
        // the error message quotes the offending name.
        EXPECT_EQ(snapshots.remove({"centos", bad}), -1);
        EXPECT_EQ(getErrorMessage(), std::string("invalid package name '") + bad + "'");
        EXPECT_EQ(snapshots.update({bad}), -1);
        vptr_vector<DRAPackage> packages;
        packages.push_back(new DRAPackageRpm);
        packages.back()->name = bad;
        std::vector<DRASnapshotInfo> infos;
        EXPECT_EQ(snapshots.create(packages, &infos), -1);
        EXPECT_TRUE(infos.empty());
        // No answer was scripted, and none of the three refused calls may start the tool.
        EXPECT_TRUE(tools.starts.empty());
    }
}
