// The device and mount client: the commands it sends for each field mask,
// the mount and device answers read through the director and alone, sizes
// across the whole unsigned range, refused calls and its registry row.
#include "lib/InterfaceStubs.h"
#include "lib/clients-services/NodeAccessTestSupport.h"
#include "support/TestSupport.h"

#include "lib/clients-services/KRADevAgent.h"
#include "lib/clients-services/KRADevAnswers.h"
#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRALibFunctionality.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

// 2^63 + 5 lies just above INT64_MAX, so it only fits the unsigned size field. Read as a signed
// 64-bit value it is -2^63 + 5 = -9223372036854775803, which is the text the commands send and the
// answers carry for it.
const uint64_t kHighSize = (uint64_t(1) << 63) + 5;

// Fixture whose answers let every dev command succeed by default, so each test overrides only the
// answer it examines.
class DevClientTest : public ClientFixture<KRADevAgent> {
protected:
    // The four action commands answer with a bare ok, and the two listing commands answer with
    // empty content. create_drive answers with a device_info naming ploop7, so createDrive has a
    // device to hand back.
    DevClientTest() : dev(client)
    {
        for (const char* command : {"mount", "umount", "delete_drive", "resize_drive"})
            node->script().set("dev", command, ContentAnswers::ok("dev"));
        node->script().set("dev", "get_mounts", ContentAnswers::of("dev", {}));
        node->script().set("dev", "get_info", ContentAnswers::of("dev", {}));
        node->script().set("dev", "create_drive",
                           ContentAnswers::of("dev", {"device_info{device=ploop7}"}));
    }

    // Binds to the fixture's client under the agent's own type, so the tests call the dev methods
    // directly.
    KRADevAgent& dev;
};

// The local implementation's stand-in.
class LocalDev : public KRARequestModificatorDummy<KRADev>, public DevStubs {
public:
    // Yields this object as the KRADev, so the stub needs no further wiring.
    KRADev* getThis() override { return this; }
};

// Only the mount point is set here, while the device and file system are empty, both flags are
// false and the size is 0. The rows show which of these empty fields each command leaves out.
const KRADevMountInfo kBare("", "/mnt/a", "", false, false, 0);
// Every field is set, so each row shows all the keys its command puts in and the order they go in.
const KRADevMountInfo kFull("/dev/sdb1", "/mnt/a", "ext4", true, true, 42);

} // namespace

// Each row calls one agent method and compares the exact data of the last sent packet. The rows
// differ in which mount fields each command includes. Example: getMounts with 2147483647 sends
// get_mounts with no veid at all, while veid 0 is still sent. A resize of kBare sends size=0, and
// delete sends only veid and point even for kFull.
TEST_F(DevClientTest, CommandsForEachMask)
{
    std::vector<KRADevMountInfo> mounts;
    std::string device;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"node mounts: no veid", [&] { return dev.getMounts(&mounts, 2147483647); },
         "data{dev{get_mounts}}"},
        {"VE 0 mounts", [&] { return dev.getMounts(&mounts, 0); }, "data{dev{get_mounts{veid=0}}}"},
        {"bare mount: veid and point only", [&] { return dev.mount(3, kBare); },
         "data{dev{mount{veid=3,point=/mnt/a}}}"},
        {"full mount", [&] { return dev.mount(3, kFull); },
         "data{dev{mount{veid=3,point=/mnt/a,device=/dev/sdb1,filesystem=ext4,permanent=1,"
         "active=1}}}"},
        {"full umount", [&] { return dev.unmount(3, kFull); },
         "data{dev{umount{veid=3,point=/mnt/a,device=/dev/sdb1,filesystem=ext4,permanent=1,"
         "active=1}}}"},
        {"empty point still sent",
         [&] { return dev.unmount(3, KRADevMountInfo("d", "", "", false, false, 0)); },
         "data{dev{umount{veid=3,point,device=d}}}"},
        {"create: device and size only", [&] { return dev.createDrive(&device, 4, kFull); },
         "data{dev{create_drive{veid=4,point=/mnt/a,device=/dev/sdb1,size=42}}}"},
        {"resize: size 0 sent", [&] { return dev.resizeDrive(4, kBare); },
         "data{dev{resize_drive{veid=4,point=/mnt/a,size=0}}}"},
        {"delete: veid and point only", [&] { return dev.deleteDrive(4, kFull); },
         "data{dev{delete_drive{veid=4,point=/mnt/a}}}"},
        {"size above the signed range",
         [&] { return dev.resizeDrive(4, KRADevMountInfo("", "p", "", 0, 0, kHighSize)); },
         "data{dev{resize_drive{veid=4,point=p,size=-9223372036854775803}}}"},
    };
    // Every call must return 0 against the answers the fixture scripted.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        FakeDirector::Packet sent = lastSent();
        EXPECT_EQ(row.sent, sent.data);
        EXPECT_EQ("", sent.auth); // veid is a plain child, no VE right
    }
    // The scripted get_mounts answer holds no mount, so nothing is appended. The device comes from
    // the fixture's create_drive answer.
    EXPECT_EQ(0u, mounts.size());
    EXPECT_EQ("ploop7", device);
}

TEST_F(DevClientTest, AnswersThroughTheDirector)
{
    // The first mount's size is -1 and its file system is absent. The second carries the signed
    // text of kHighSize, active=yes and xfs.
    node->script().set(
        "dev", "get_mounts",
        ContentAnswers::of("dev", {"mount{device=sda,point=a,size=-1}",
                                   "mount{device=sdb,point=b,size=-9223372036854775803,"
                                   "active=yes,filesystem=xfs}"}));
    // The vector starts with one element and the answers are appended after it, so they land at
    // indices 1 and 2.
    std::vector<KRADevMountInfo> mounts(1, kBare);
    ASSERT_EQ(0, dev.getMounts(&mounts, 7));
    ASSERT_EQ(3u, mounts.size());
    // The signed -1 is read back into the unsigned size as UINT64_MAX, and a missing filesystem
    // key reads as "auto".
    EXPECT_EQ(UINT64_MAX, mounts[1].size);
    EXPECT_EQ("auto", mounts[1].filesystem);
    // -9223372036854775803 comes back as 2^63 + 5, so nothing of the top bit is lost.
    EXPECT_EQ(kHighSize, mounts[2].size);
    EXPECT_TRUE(mounts[2].active);
    EXPECT_EQ("xfs", mounts[2].filesystem);

    node->script().set(
        "dev", "get_info",
        ContentAnswers::of("dev", {"device_info{partition=sda1,device=sda,filesystem=ext4,"
                                   "filesystem=xfs}"}));
    KRADeviceInfo info;
    // A seed item shows that getInfo appends to the caller's lists instead of replacing them. Both
    // filesystem keys are appended, in answer order.
    info.filesystems.push_back("kept");
    ASSERT_EQ(0, dev.getInfo(&info));
    EXPECT_EQ((std::vector<std::string>{"kept", "ext4", "xfs"}), info.filesystems);
    EXPECT_EQ((std::vector<std::string>{"sda"}), info.devices);
    EXPECT_EQ((std::vector<std::string>{"sda1"}), info.partitions);

    // A new drive without its device: broken, the caller's text kept.
    node->script().set("dev", "create_drive", ContentAnswers::ok("dev"));
    std::string device = "before";
    // An ok answer without device_info makes createDrive return -1, and device keeps "before".
    EXPECT_EQ(-1, dev.createDrive(&device, 4, kFull));
    EXPECT_EQ("before", device);
}

// Each tree is parsed into a vector already holding kFull. appended counts the new elements, and
// last describes the final one. A missing file system reads as auto, and missing flags and size
// read as 0. A point missing on the second mount stops with -1 but keeps the first. A device
// missing on the first mount stops with -1 and appends nothing.
TEST(DevAnswerTest, MountLists)
{
    struct Row {
        const char* name;
        std::string tree;
        int result;
        size_t appended;
        std::string last; // "device point filesystem permanent active size" of the last
    } rows[] = {
        {"no mount", "", 0, 0, ""},
        {"defaults", "mount{device=d,point=p}", 0, 1, "d p auto 0 0 0"},
        {"false and yes", "mount{device=d,point=p,active=false,permanent=yes}", 0, 1,
         "d p auto 1 0 0"},
        {"0, empty and 1", "mount{device=d,point=p,active,permanent=0,filesystem=nfs,size=9}", 0, 1,
         "d p nfs 0 0 9"},
        {"empty device is read", "mount{device,point=p,active=1}", 0, 1, " p auto 0 1 0"},
        {"second without point", "mount{device=d,point=p},mount{device=e}", -1, 1,
         "d p auto 0 0 0"},
        {"first without device", "mount{point=p},mount{device=d,point=q}", -1, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KRADevMountInfo> mounts(1, kFull);
        EXPECT_EQ(row.result, parseAt("dev", row.tree, KRADevMountInfoListParser(mounts)));
        ASSERT_EQ(1 + row.appended, mounts.size());
        // The element present before parsing is never touched.
        EXPECT_EQ("/dev/sdb1", mounts[0].device);
        // Rows that append nothing have no last element to describe.
        if (row.appended == 0)
            continue;
        const KRADevMountInfo& m = mounts.back();
        EXPECT_EQ(row.last, m.device + " " + m.point + " " + m.filesystem + " " +
                                std::to_string(m.permanent) + " " + std::to_string(m.active) + " " +
                                std::to_string(m.size));
    }
}

// One tree is parsed twice: into a KRADeviceInfo and into a new drive's device string. Info
// parsing returns 0 even without device_info and appends every filesystem, device and partition.
// Drive parsing returns 0 only when a device is present, and then takes the first one ("c", not
// "f"). Example, "every list": sizes become 1+2, 1+1 and 1+2, giving "3 2 3".
TEST(DevAnswerTest, DeviceInformationAndNewDrives)
{
    struct Row {
        const char* name;
        std::string tree;
        int info;          // on a KRADeviceInfo holding one item per list
        std::string lists; // its lists' sizes afterwards
        int drive;         // on a string
    } rows[] = {
        {"no device_info", "ok", 0, "1 1 1", -1},
        {"empty device_info", "device_info", 0, "1 1 1", -1},
        {"every list", "device_info{filesystem=a,filesystem=b,device=c,partition=d,partition=e}", 0,
         "3 2 3", 0},
        {"devices only", "device_info{device=c,device=f}", 0, "1 3 1", 0},
        {"file systems only", "device_info{filesystem=a}", 0, "2 1 1", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRADeviceInfo info;
        // One seed item per list makes each count read as one more than what was appended. The
        // check below confirms the seed stays first.
        info.filesystems = {"x"};
        info.devices = {"y"};
        info.partitions = {"z"};
        EXPECT_EQ(row.info, parseAt("dev", row.tree, KRADeviceInfoParser(info)));
        EXPECT_EQ(row.lists, std::to_string(info.filesystems.size()) + " " +
                                 std::to_string(info.devices.size()) + " " +
                                 std::to_string(info.partitions.size()));
        EXPECT_EQ("x", info.filesystems[0]);
        std::string device = "old";
        EXPECT_EQ(row.drive, parseAt("dev", row.tree, KRADeviceInfoParser(device)));
        // On failure the string keeps its earlier text.
        EXPECT_EQ(row.drive == 0 ? "c" : "old", device);
    }
}

// Each size is written into the tree as a signed long long before parsing, and must come back
// unchanged. This includes the values above INT64_MAX, which travel as negative numbers.
TEST(DevAnswerTest, SizesRoundTripWhole)
{
    for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(INT64_MAX), kHighSize, UINT64_MAX}) {
        SCOPED_TRACE(size);
        std::vector<KRADevMountInfo> mounts;
        EXPECT_EQ(0, parseAt("dev", "mount{device=d,point=p}", KRADevMountInfoListParser(mounts),
                             [&](KRAMessageIterator* at) {
                                 ASSERT_EQ(0, at->seek("mount"));
                                 // For values above INT64_MAX the cast yields their
                                 // two's-complement negative, for example UINT64_MAX becomes -1.
                                 at->putValueLongLong(static_cast<long long>(size), "size");
                                 at->seekUp();
                             }));
        ASSERT_EQ(1u, mounts.size());
        EXPECT_EQ(size, mounts[0].size);
    }
}

// Each method that fills an output is called with a null output and checked by expectRefused
// against this agent and its node.
TEST_F(DevClientTest, NullOutputsAreRefused)
{
    std::vector<std::function<int()>> calls = {
        [&] { return dev.getMounts(nullptr, 1); },
        [&] { return dev.getInfo(nullptr); },
        [&] { return dev.createDrive(nullptr, 1, kFull); },
    };
    for (const auto& call : calls)
        expectRefused(dev, *node, call);
}

// After initKRAFunctionalityAgent, getDev for a node gives a KRADevAgent bound to that node, while
// a null node gives null. Once setDevSystem installs a LocalDev factory, a null node gets a
// LocalDev.
TEST(DevRegistryTest, RemoteNodesGetTheProxy)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        initKRAFunctionalityAgent();
        std::unique_ptr<KRADev> made(kit.getDev(node.get()));
        KRADevAgent* agent = dynamic_cast<KRADevAgent*>(made.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ(node.get(), agent->node());
        EXPECT_EQ(nullptr, kit.getDev(nullptr));
        kit.setDevSystem(new KRAFunctionalFactorySystem<LocalDev>);
        std::unique_ptr<KRADev> local(kit.getDev(nullptr));
        EXPECT_NE(nullptr, dynamic_cast<LocalDev*>(local.get()));
    });
}
