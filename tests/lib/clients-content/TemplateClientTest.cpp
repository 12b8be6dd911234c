// The template client: the commands it sends, the template writers and
// readers the other clients share, the answers read through the director
// and the calls it refuses.
#include "lib/RequestTestSupport.h"
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-content/KRAPackageInfo.h"
#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-content/KRATEMAnswers.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace kralibtest;

namespace {

// Fixture that answers twelve template commands with only ok. create instead answers path=t.tar,
// so it gets a path back.
class TemplateClientTest : public ClientFixture<KRATEMAgent> {
protected:
    TemplateClientTest() : tem(client)
    {
        for (const char* command : {"set", "unset", "add", "rm", "ls", "get_config", "parse_config",
                                    "set_config", "cache", "installed", "sync", "get_distribution"})
            node->script().set("tem", command, ContentAnswers::ok("tem"));
        node->script().set("tem", "create", ContentAnswers::of("tem", {"path=t.tar"}));
    }

    KRATEMAgent& tem;
};

// A configuration with one package and one compatible set.
KRATemplateConfigInfo smallConfig()
{
    // Yields the rendering named form in CommandLayouts. The compatible set's version 7 is not
    // written, and the package shows active=1 and removed=old.
    KRATemplateConfigInfo config;
    config.name = "web";
    config.basedir = "/kr/web";
    config.cached = 1;
    config.packages.emplace("front", KRAPackage("front", 1));
    config.packages.at("front").removed = {"old"};
    config.compatibleSets.push_back(KRATemplate("gentoo", "7"));
    return config;
}

} // namespace

TEST_F(TemplateClientTest, CommandLayouts)
{
    KRATemplate bare("www", nullptr);
    KRATemplate versioned("www", "5");
    KRAOffsetArray<KRATemplate> none;
    // Template b has a null version, and add and rm write it as a bare version child.
    KRAOffsetArray<KRATemplate> two = templateList({{"a", "1"}, {"b", nullptr}});
    std::vector<KRAPackageInfo> infos;
    std::vector<int> veids;
    std::string text;
    KRATemplateConfigInfo config;
    KRAOffsetArray<KRADistribution> distributions;
    // Only the sent tree is compared; the calls' results go unchecked.
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"set without force or name", [&] { return tem.set("/t.rpm", false, "", &infos); },
         "data{tem{set{path=/t.rpm}}}"},
        {"set forced and named: force is empty",
         [&] { return tem.set("/t.rpm", true, "www", &infos); },
         "data{tem{set{path=/t.rpm,force,name=www}}}"},
        {"unset by name alone", [&] { return tem.unset(bare); },
         "data{tem{unset{package{name=www}}}}"},
        {"add with empty list", [&] { return tem.add(5, none, false, true); },
         "data{tem{add{veid=5,jump=1}}}"},
        {"add: force is 1, stored versions always sent",
         [&] { return tem.add(5, two, true, false); },
         "data{tem{add{veid=5,force=1,package{name=a,version=1},package{name=b,version}}}}"},
        {"rm without flags", [&] { return tem.rm(5, two, -1, -1); },
         "data{tem{rm{veid=5,package{name=a,version=1},package{name=b,version}}}}"},
        {"rm with force 0 and remove 1", [&] { return tem.rm(5, none, 0, 1); },
         "data{tem{rm{veid=5,force=0,remove=1}}}"},
        {"ls of the node", [&] { return tem.ls(&infos, INT_MAX, ""); }, "data{tem{ls}}"},
        {"ls of a VE by type", [&] { return tem.ls(&infos, 0, "os"); },
         "data{tem{ls{veid=0,type=os}}}"},
        {"get_config with qlix first", [&] { return tem.getQLIXConfigs(versioned, &text); },
         "data{tem{get_config{qlix,package{name=www,version=5}}}}"},
        {"get_config of the record", [&] { return tem.getTemplateConfig(versioned, &config); },
         "data{tem{get_config{package{name=www,version=5}}}}"},
        {"parse_config", [&] { return tem.parseConfig("NAME=x", &config); },
         "data{tem{parse_config{config}}}"},
        {"cache", [&] { return tem.cache(); }, "data{tem{cache}}"},
        {"installed by name alone", [&] { return tem.installed(&veids, bare); },
         "data{tem{installed{package{name=www}}}}"},
        {"sync ignores flags", [&] { return tem.sync("www", 0); }, "data{tem{sync{name=www}}}"},
        {"sync with flags", [&] { return tem.sync("www", 7); }, "data{tem{sync{name=www}}}"},
        {"get_distribution", [&] { return tem.getDistribution(&distributions); },
         "data{tem{get_distribution}}"},
    };
    // Taken together the rows show several rules. set sends force as an empty child and name only
    // when it is non-empty. add sends jump=1 for its last argument and force=1 for its third. rm
    // leaves out flags of -1 but sends 0 and 1. ls with veid INT_MAX sends no children. sync drops
    // its flags.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_EQ(row.sent, lastSent().data);
    }

    std::string path;
    // The path comes from the path=t.tar answer the fixture set for create.
    ASSERT_EQ(0, tem.create(&path, smallConfig()));
    EXPECT_EQ("t.tar", path);
    // Fields go out in a fixed order. Empty description, mark, package_manager and actions are
    // written bare, base is written as 0, and the compatible set loses its version.
    const std::string form = "name=web,description,cached=1,basedir=/kr/web,"
                             "compatible_sets{package{name=gentoo}},base=0,mark,package_manager,"
                             "package{name=front,active=1,removed=old},actions";
    EXPECT_EQ("data{tem{create{config{" + form + "}}}}", lastSent().data);
    // set_config carries the same config layout as create.
    EXPECT_EQ(0, tem.setConfig(smallConfig()));
    EXPECT_EQ("data{tem{set_config{config{" + form + "}}}}", lastSent().data);
}

TEST(TemplateElementTest, WritersAndReaders)
{
    OwnedMessage message = treeMessage("data");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    // Element 0 writes into the current element; an id into a new child.
    EXPECT_EQ(0, KRATEMAgent::serializeTemplate(KRATemplate("a", ""), cursor.get(), 0));
    EXPECT_EQ(0,
              KRATEMAgent::serializeTemplate(KRATemplate("b", "2"), cursor.get(), idOf("package")));
    EXPECT_EQ("data{name=a,version,package{name=b,version=2}}", TreeBuilder::render(cursor.get()));

    KRATemplate read;
    std::string name, version;
    ASSERT_EQ(
        0, KRATEMAgent::deserializeTemplate(cursor.get(), &read, name, version, idOf("package")));
    EXPECT_STREQ("b", read.name);
    EXPECT_STREQ("2", read.version);
    // After reading the package child, the cursor is back on data.
    EXPECT_EQ("data", cursor->curName());

    // No name: -1, the version is left alone and the cursor comes back up.
    OwnedMessage nameless = treeMessage("data{package{version=9}}");
    KRAMessageIteratorPtr at(nameless->newIterator());
    ASSERT_EQ(0, at->seek("data"));
    // kept starts with version "1", so the failure below can show that the version is left alone.
    std::string keptVersion = "1";
    KRATemplate kept("x", keptVersion.c_str());
    EXPECT_EQ(-1,
              KRATEMAgent::deserializeTemplate(at.get(), &kept, name, version, idOf("package")));
    EXPECT_STREQ("1", kept.version);
    EXPECT_EQ("data", at->curName());
    // With no ve child under data, the read fails with -1.
    EXPECT_EQ(-1, KRATEMAgent::deserializeTemplate(at.get(), &kept, name, version, idOf("ve")));
}

TEST(TemplateElementTest, PackageRunWithAndWithoutRequiredVersions)
{
    OwnedMessage message =
        treeMessage("data{package{name=a,version=1},package{name=b},package{name=c,version}}");
    // Reading starts at the first package. When versions are required, a is read and parsing stops
    // at b, which has none, with -1. Otherwise c's bare version reads as no version and names
    // shows just "c".
    for (bool required : {false, true}) {
        SCOPED_TRACE(required);
        KRAMessageIteratorPtr cursor(message->newIterator());
        ASSERT_EQ(0, cursor->seek("data/package"));
        KRAOffsetArray<KRATemplate> out;
        EXPECT_EQ(required ? -1 : 0, KRATEMAgent::parseTEMPkgList(*cursor, out, required));
        std::vector<std::string> expected = {"a/1"};
        if (!required)
            expected = {"a/1", "b", "c"};
        EXPECT_EQ(expected, names(out));
    }
}

TEST(TemplateConfigTest, WrittenAndReadBack)
{
    KRATemplateConfigInfo config = smallConfig();
    // cached is written as 5, but after reading back it is 1.
    config.cached = 5;
    config.base = 1;
    config.mark = "m1";
    config.description = "a web server";
    // The parameters are written in id order, a then b, though they were listed b first.
    config.packageManager = {{"b", "2"}, {"a", "1"}};
    config.packages.emplace("www", KRAPackage("www", 0));
    config.preinstall = "echo pre";
    config.postinstall = "echo post";
    config.rpmFirst = {"krlib", "bash"};

    OwnedMessage message = treeMessage("data/config");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data/config"));
    // The writer fills the config element and leaves the cursor on it.
    KRATEMAgent::addTEMConfig(config, cursor.get());
    EXPECT_EQ("config", cursor->curName());
    // In this rendering preinstall and postinstall show without their text, while the rpm_first
    // entries show in order.
    EXPECT_EQ("config{name=web,description=a web server,cached=5,basedir=/kr/web,"
              "compatible_sets{package{name=gentoo}},base=1,mark=m1,"
              "package_manager{parameter{id=a,value=1},parameter{id=b,value=2}},"
              "package{name=front,active=1,removed=old},package{name=www,active=0},"
              "actions{postinstall,preinstall,rpm_first=krlib,rpm_first=bash}}",
              TreeBuilder::render(cursor.get()));

    KRATemplateConfigInfo read;
    ASSERT_EQ(0, KRATEMAgent::parseTEMConfig(cursor.get(), read));
    EXPECT_EQ("config", cursor->curName());
    EXPECT_EQ(config.name, read.name);
    EXPECT_EQ(config.description, read.description);
    EXPECT_EQ(1, read.cached); // a flag comes back as 0 or 1
    EXPECT_EQ(config.basedir, read.basedir);
    EXPECT_EQ(config.packageManager, read.packageManager);
    EXPECT_EQ(1, read.base);
    EXPECT_EQ("m1", read.mark);
    ASSERT_EQ(2u, read.packages.size());
    EXPECT_EQ(1, read.packages.at("front").active);
    EXPECT_EQ(std::vector<std::string>{"old"}, read.packages.at("front").removed);
    EXPECT_EQ(0, read.packages.at("www").active);
    // The compatible set comes back by name only, because its version 7 was never written.
    EXPECT_EQ(std::vector<std::string>{"gentoo"}, names(read.compatibleSets)); // no version
    EXPECT_EQ(config.preinstall, read.preinstall);
    EXPECT_EQ(config.postinstall, read.postinstall);
    EXPECT_EQ(config.rpmFirst, read.rpmFirst);

    // A default record is written whole but has no package to read back.
    OwnedMessage empty = treeMessage("data/config");
    KRAMessageIteratorPtr at(empty->newIterator());
    ASSERT_EQ(0, at->seek("data/config"));
    // A default record still writes every field, but with no package the read fails with -1.
    KRATEMAgent::addTEMConfig(KRATemplateConfigInfo(), at.get());
    EXPECT_EQ("config{name,description,cached=0,basedir,compatible_sets,base=0,mark,"
              "package_manager,actions}",
              TreeBuilder::render(at.get()));
    KRATemplateConfigInfo none;
    EXPECT_EQ(-1, KRATEMAgent::parseTEMConfig(at.get(), none));
}

// Each tree is parsed into a config that already holds name "kept", preinstall "keep pre" and one
// compatible set "old". Fields absent from the tree keep what the record holds.
TEST(TemplateConfigTest, ReadingEdgeCases)
{
    const std::string pkg = "package{name=p}";
    struct Row {
        const char* name;
        std::string tree; // below config
        int result;
        std::function<void(const KRATemplateConfigInfo&)> check;
    } rows[] = {
        {"no basedir", "name=x," + pkg, -1, nullptr},
        {"no package", "basedir=b", -1, nullptr},
        {"minimal, merged into what the record holds", "basedir=b," + pkg, 0,
         [](const KRATemplateConfigInfo& c) {
             // The tree has no name, so "kept" survives. Package p has no active and reads as 0.
             EXPECT_EQ("kept", c.name);
             EXPECT_EQ(1u, c.packages.size());
             EXPECT_EQ(0, c.packages.at("p").active);
         }},
        {"flags by the text rule", "basedir=b,cached=false,base=yes," + pkg, 0,
         [](const KRATemplateConfigInfo& c) {
             // The text values "false" and "yes" read as 0 and 1.
             EXPECT_EQ(0, c.cached);
             EXPECT_EQ(1, c.base);
         }},
        {"second package of a name wins",
         "basedir=b,package{name=p,active=0},package{name=p,active=1,removed=q}", 0,
         [](const KRATemplateConfigInfo& c) {
             // Packages are keyed by name, so the later p replaces the earlier one, with active 1
             // and removed q.
             EXPECT_EQ(1, c.packages.at("p").active);
             EXPECT_EQ(std::vector<std::string>{"q"}, c.packages.at("p").removed);
         }},
        {"empty removed refused", "basedir=b,package{name=p,removed}", -1, nullptr},
        {"empty rpm_first accepted", "basedir=b," + pkg + ",actions{rpm_first}", 0,
         [](const KRATemplateConfigInfo& c) {
             // An empty rpm_first reads as one empty string, while an empty removed makes the
             // whole parse fail.
             EXPECT_EQ(std::vector<std::string>{""}, c.rpmFirst);
         }},
        {"rpm_first without a value", "basedir=b," + pkg + ",actions{rpm_first{name=x}}", -1,
         nullptr},
        {"package without name", "basedir=b,package{active=1}", -1, nullptr},
        {"compatible set without name", "basedir=b," + pkg + ",compatible_sets{package{version=1}}",
         -1, nullptr},
        {"parameter without id", "basedir=b," + pkg + ",package_manager{parameter{value=1}}", -1,
         nullptr},
        {"later parameter replaces",
         "basedir=b," + pkg + ",package_manager{parameter{id=a,value=1},parameter{id=a,value=2}}",
         0, [](const KRATemplateConfigInfo& c) { EXPECT_EQ("2", c.packageManager.at("a")); }},
        {"sets and packages kept apart",
         "basedir=b,compatible_sets{package{name=s,version=1}}," + pkg, 0,
         [](const KRATemplateConfigInfo& c) {
             // Sets read from the tree are appended after "old". s comes back without its version
             // 1 and is not added to the packages.
             EXPECT_EQ((std::vector<std::string>{"old", "s"}), names(c.compatibleSets));
             EXPECT_EQ(0u, c.packages.count("s"));
         }},
        {"empty actions stored as nothing", "basedir=b," + pkg + ",actions{preinstall,postinstall}",
         0,
         [](const KRATemplateConfigInfo& c) {
             // An empty preinstall leaves the held "keep pre" in place; postinstall was empty
             // before and stays empty.
             EXPECT_EQ("keep pre", c.preinstall);
             EXPECT_EQ("", c.postinstall);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OwnedMessage message = treeMessage("data{config{" + row.tree + "}}");
        KRAMessageIteratorPtr cursor(message->newIterator());
        ASSERT_EQ(0, cursor->seek("data/config"));
        KRATemplateConfigInfo config;
        config.name = "kept";
        config.preinstall = "keep pre";
        config.compatibleSets.push_back(KRATemplate("old", nullptr));
        EXPECT_EQ(row.result, KRATEMAgent::parseTEMConfig(cursor.get(), config));
        if (row.check)
            row.check(config);
    }
}

TEST(TemplateAnswerTest, ListingEdgeCases)
{
    // The smallest version a listing accepts has mark, base and compatible_sets; the rows drop
    // base or compatible_sets and fail.
    const std::string version = "version{mark=1,base=1,compatible_sets}";
    struct Row {
        const char* name;
        std::string tree; // below data/tem
        int result;
        size_t size; // templates after the one already held
    } rows[] = {
        {"no package", "ok", 0, 0},
        {"one template", "package{name=a,description=d,type=os," + version + "}", 0, 1},
        {"no version", "package{name=a,description=d,type=os}", -1, 0},
        {"no type", "package{name=a,description=d," + version + "}", -1, 0},
        {"version without compatible_sets",
         "package{name=a,description=d,type=os,"
         "version{mark=1,base=1}}",
         -1, 0},
        {"version without base",
         "package{name=a,description=d,type=os,"
         "version{mark=1,compatible_sets}}",
         -1, 0},
        {"second broken", "package{name=a,description=d,type=os," + version + "},package{name=b}",
         -1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // out starts with one entry, and parsed templates are appended after it. In the "second
        // broken" row, a is appended before b fails, so the size is 2 with -1. A null list gives 0
        // for every tree.
        std::vector<KRAPackageInfo> out(1);
        EXPECT_EQ(row.result, parseAt("tem", row.tree, KRAPackageInfoListParser(&out)));
        EXPECT_EQ(row.size + 1, out.size());
        EXPECT_EQ(0, parseAt("tem", row.tree, KRAPackageInfoListParser(nullptr)));
    }

    std::vector<KRAPackageInfo> out;
    // The first version is cached, not base, and has sets c and d/2. The second is base; it has no
    // cached, which reads as false, and an empty set list.
    ASSERT_EQ(0, parseAt("tem",
                         "package{name=a,description=d,type=app,"
                         "version{mark=1,base=0,cached=1,compatible_sets{package{name=c},"
                         "package{name=d,version=2}}},version{mark=2,base=1,compatible_sets}}",
                         KRAPackageInfoListParser(&out)));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("app", out[0].type);
    ASSERT_EQ(2u, out[0].versions.size());
    EXPECT_TRUE(out[0].versions[0].cached);
    EXPECT_FALSE(out[0].versions[0].base);
    EXPECT_EQ((std::vector<std::string>{"c", "d/2"}), names(out[0].versions[0].compatibleSets));
    EXPECT_FALSE(out[0].versions[1].cached);
    EXPECT_TRUE(out[0].versions[1].base);
    EXPECT_EQ(0u, out[0].versions[1].compatibleSets.size());

    // Versions are the same version by their marks alone.
    KRAPackageVersion other = out[0].versions[0];
    other.base = true;
    other.compatibleSets = KRAOffsetArray<KRATemplate>();
    EXPECT_TRUE(other == out[0].versions[0]);
    EXPECT_FALSE(out[0].versions[1] == out[0].versions[0]);
}

TEST(TemplateAnswerTest, OtherAnswers)
{
    struct Row {
        const char* name;
        std::string tree;
        int distributions, config, nullConfig, qlix;
    } rows[] = {
        {"empty", "ok", 0, -1, -1, -1},
        {"distributions", "distribution{name=gentoo,version=7},distribution{name=debian}", 0, -1,
         -1, -1},
        {"distribution without name", "distribution{version=7}", -1, -1, -1, -1},
        {"config without basedir", "config{name=x}", 0, -1, 0, -1},
        {"config", "config{basedir=b,package{name=p}}", 0, 0, 0, -1},
        {"qlix not as bytes", "qlix_config=panel", 0, -1, -1, -1},
    };
    // Four parsers see each tree. Distributions accept none but refuse one without a name. The
    // config parser needs a config element with basedir and package; with a null target, a config
    // element without basedir is enough. qlix_config given as text is refused.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAOffsetArray<KRADistribution> distributions;
        EXPECT_EQ(row.distributions,
                  parseAt("tem", row.tree, KRAGetDistributionParser(distributions)));
        KRATemplateConfigInfo config;
        EXPECT_EQ(row.config, parseAt("tem", row.tree, KRAGetTemplateConfigParser(&config)));
        EXPECT_EQ(row.nullConfig, parseAt("tem", row.tree, KRAGetTemplateConfigParser(nullptr)));
        std::string qlix;
        EXPECT_EQ(row.qlix, parseAt("tem", row.tree, KRAQLIXConfigParser(&qlix)));
    }
    std::string qlix;
    // The lambda adds qlix_config as a bytes value before parsing, which the parser accepts.
    ASSERT_EQ(0, parseAt("tem", "ok", KRAQLIXConfigParser(&qlix), [](KRAMessageIterator* it) {
                  it->putValueBase64(std::string("panel text"), idOf("qlix_config"));
              }));
    EXPECT_EQ("panel text", qlix);

    KRAOffsetArray<KRADistribution> distributions;
    ASSERT_EQ(0, parseAt("tem", "distribution{name=gentoo,version=7},distribution{name=debian}",
                         KRAGetDistributionParser(distributions)));
    std::vector<std::string> read;
    for (auto it = distributions.begin(); it != distributions.end(); ++it)
        read.push_back(std::string(it->name) + "|" + it->version);
    // debian has no version, which reads as empty after the bar.
    EXPECT_EQ((std::vector<std::string>{"gentoo|7", "debian|"}), read);
}

TEST_F(TemplateClientTest, AnswersThroughTheDirector)
{
    // veids are appended after the 9 already held, in answer order 3, 1, 2, without sorting.
    node->script().set("tem", "installed",
                       ContentAnswers::of("tem", {"veid=3", "veid=1", "veid=2"}));
    std::vector<int> veids = {9};
    ASSERT_EQ(0, tem.installed(&veids, KRATemplate("www", nullptr)));
    EXPECT_EQ((std::vector<int>{9, 3, 1, 2}), veids);
    // An empty answer returns 0 and appends nothing, leaving four entries.
    node->script().set("tem", "installed", ContentAnswers::of("tem", {}));
    ASSERT_EQ(0, tem.installed(&veids, KRATemplate("www", nullptr)));
    EXPECT_EQ(4u, veids.size());

    // The panel text travels as bytes; without it the call fails.
    node->script().set("tem", "get_config", ContentAnswers::ok("tem"));
    std::string qlix;
    // With only ok, both calls fail. Once a config element is present, a null target accepts it
    // even without basedir.
    EXPECT_EQ(-1, tem.getQLIXConfigs(KRATemplate("www", nullptr), &qlix));
    EXPECT_EQ(-1, tem.getTemplateConfig(KRATemplate("www", nullptr), nullptr));
    node->script().set("tem", "get_config", ContentAnswers::of("tem", {"config{name=x}"}));
    EXPECT_EQ(0, tem.getTemplateConfig(KRATemplate("www", nullptr), nullptr));

    node->script().set("tem", "ls",
                       ContentAnswers::of("tem", {"package{name=a,description=d,type=os,"
                                                  "version{mark=1,base=1,compatible_sets}}"}));
    std::vector<KRAPackageInfo> infos;
    ASSERT_EQ(0, tem.ls(&infos, INT_MAX, ""));
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ("a", infos[0].name);

    // A director error makes the call return -1 and sets the last error to its code, 12.
    node->script().set("tem", "cache", DirectorAnswer::error(12, "busy"));
    EXPECT_EQ(-1, tem.cache());
    EXPECT_EQ(12, tem.getLastError().code);
    node->script().set("tem", "create", ContentAnswers::ok("tem"));
    std::string path = "kept";
    // A create answer without path fails with -1 and leaves the caller's path unchanged.
    EXPECT_EQ(-1, tem.create(&path, smallConfig()));
    EXPECT_EQ("kept", path);
}

TEST_F(TemplateClientTest, NullResultsAreRefusedWithoutSending)
{
    std::vector<std::function<int()>> calls = {
        [&] { return tem.create(nullptr, smallConfig()); },
        [&] { return tem.getQLIXConfigs(KRATemplate("a", nullptr), nullptr); },
        [&] { return tem.installed(nullptr, KRATemplate("a", nullptr)); },
        [&] { return tem.getDistribution(nullptr); },
    };
    // Each call with a null result is refused with -6. With an async handler set, the same refusal
    // arrives as start, error and finish events, and the call still returns -1.
    for (auto& call : calls) {
        EXPECT_EQ(-1, call());
        EXPECT_EQ(-6, tem.getLastError().code);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        tem.async(handler.get(), nullptr);
        EXPECT_EQ(-1, call());
        EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    }
    // No refused call, in either mode, sent a packet.
    EXPECT_EQ(0u, sentCount());
}
