// The package manager client: the commands it sends, the package, option
// and configuration writers and readers, the answers read through the
// director, refused calls and its registry row.
#include "lib/RequestTestSupport.h"
#include "lib/clients-content/ContentTestSupport.h"
#include "support/TestSupport.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerListOptions.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
#include "lib/clients-content/KRAPackageManagerAnswers.h"
#include "lib/clients-content/KRASnapshotAgent.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace kralibtest;

namespace {

// Fixture whose director answers every pkgm command with an empty ok, except get_info, which
// answers with one rpm package named b; tests that need other answers set them again before
// calling.
class PackageClientTest : public ClientFixture<KRAPackageManagerAgent> {
protected:
    PackageClientTest() : pkgm(client)
    {
        for (const char* command :
             {"install", "remove", "update", "list", "get_info", "get_conf", "clean", "set_conf"})
            node->script().set("pkgm", command, ContentAnswers::ok("pkgm"));
        // Set after the loop so it replaces the ok that the loop gave get_info; in the other order
        // get_info would answer without a package, and getInfo fails on that answer (see
        // AnswersThroughTheDirector).
        node->script().set("pkgm", "get_info",
                           ContentAnswers::of("pkgm", {"package{name=b,type=rpm}"}));
    }

    KRAPackageManagerAgent& pkgm;
};

// Returns a heap record that the caller takes over; CommandLayouts hands it straight to a package
// vector.
DRAPackageRpm* rpm(const std::string& name, const std::string& version = "")
{
    DRAPackageRpm* package = new DRAPackageRpm;
    package->name = name;
    package->version = version;
    return package;
}

// A message holding data, and a cursor on data.
struct Scratch {
    // The default tree gives an empty data element to write into, and a tree below data gives
    // input to read. The cursor ends on data, and the tests check that reads and writes leave it
    // there.
    Scratch(const std::string& tree = "data")
        : message(treeMessage(tree)), cursor(message->newIterator())
    {
        EXPECT_EQ(0, cursor->seek("data"));
    }
    // Renders from the cursor's element, so it shows data and everything written below it only
    // while the cursor is still on data.
    std::string rendered() { return TreeBuilder::render(cursor.get()); }

    OwnedMessage message;
    KRAMessageIteratorPtr cursor;
};

} // namespace

// Each row makes one call against the scripted ok answer and compares the exact data sent. The
// rows show the encoding rules: veid INT_MAX writes no veid element while 0 is written; flag 2 is
// check, 4 dependencies, 8 force, and 31 gives all five names; a template keeps its constructor's
// os flag; servers go out sorted by type; empty proxy fields and an empty configuration write
// nothing.
TEST_F(PackageClientTest, CommandLayouts)
{
    vptr_vector<DRAPackage> two;
    two.push_back(rpm("bash", "5"));
    DRAPackageKRTemplate* krtemplate = new DRAPackageKRTemplate;
    krtemplate->name = "www";
    two.push_back(krtemplate);
    vptr_vector<DRAPackage> none;
    vptr_vector<DRAPackage> out;
    // Flags 0 with types set still write an options element, holding only the type entries.
    DRAPackageManagerListOptions types(0);
    types.types = {"rpm", "krtemplate"};
    DRAPackageRpm filter;
    filter.name = "b";
    KRAEzConfig userOnly;
    userOnly.httpProxyUser = "joe";
    KRAEzConfig full;
    // Listed with z first; the expected text shows base first.
    full.servers = {{"z", "z.example"}, {"base", "b.example"}};
    full.httpProxy = "proxy:8080";
    // No proxy user is set here, so the written proxy has only an address and a password.
    full.httpProxyPassword = "secret";
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"install on the node, no options",
         [&] { return pkgm.install(INT_MAX, two, &out, DRAPackageManagerOptions(0)); },
         "data{pkgm{install{package{name=bash,type=rpm,version=5},"
         "package{name=www,type=krtemplate,os}}}}"},
        {"remove in VE 0 with every option",
         [&] { return pkgm.remove(0, none, &out, DRAPackageManagerOptions(31)); },
         "data{pkgm{remove{veid=0,options{check,dependencies,force,local,summary}}}}"},
        {"update with a null result", [&] { return pkgm.update(3, none, nullptr, 8); },
         "data{pkgm{update{veid=3,options{force}}}}"},
        {"list with types only", [&] { return pkgm.list(3, &out, nullptr, types); },
         "data{pkgm{list{veid=3,options{type=rpm,type=krtemplate}}}}"},
        {"list without options, with a filter",
         [&] { return pkgm.list(INT_MAX, &out, &filter, DRAPackageManagerListOptions(0)); },
         "data{pkgm{list{package{name=b,type=rpm}}}}"},
        {"list: bit 32 has no element",
         [&] { return pkgm.list(INT_MAX, &out, nullptr, DRAPackageManagerListOptions(32 | 2)); },
         "data{pkgm{list{options{check}}}}"},
        {"get_info names its VE", [&] { return pkgm.getInfo(4, &filter); },
         "data{pkgm{get_info{veid=4,package{name=b,type=rpm}}}}"},
        {"get_info on the node", [&] { return pkgm.getInfo(INT_MAX, &filter); },
         "data{pkgm{get_info{package{name=b,type=rpm}}}}"},
        {"clean", [&] { return pkgm.clean(two); },
         "data{pkgm{clean{package{name=bash,type=rpm,version=5},"
         "package{name=www,type=krtemplate,os}}}}"},
        {"get_conf", [&] { return pkgm.getConf(nullptr); }, "data{pkgm{get_conf}}"},
        {"set_conf with only a proxy user", [&] { return pkgm.setConf(userOnly); },
         "data{pkgm{set_conf{proxy{user=joe}}}}"},
        {"set_conf servers by type, then proxy", [&] { return pkgm.setConf(full); },
         "data{pkgm{set_conf{server{type=base,address=b.example},server{type=z,address=z.example},"
         "proxy{address=proxy:8080,password=secret}}}}"},
        {"set_conf of nothing", [&] { return pkgm.setConf(KRAEzConfig()); },
         "data{pkgm{set_conf}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ(row.sent, lastSent().data);
    }
    // out is shared by every row; it stays empty because an ok answer carries no packages.
    EXPECT_EQ(0u, out.size());
}

// Writes four package kinds under one data element, then reads them back. The expected text shows
// that a template's os flag is written only when true, cached is written as a bare flag,
// configPath is never written, and an rpm with no fields still writes name with no value.
TEST(PackageElementTest, WrittenAndReadBack)
{
    DRAPackageKRTemplate cachedApp;
    cachedApp.name = "www";
    cachedApp.os = false;
    cachedApp.cached = true;
    cachedApp.summary = "s";
    cachedApp.platform = "x86";
    cachedApp.distributive = "gentoo";
    // Set only to show that configPath is not written; it reads back empty below.
    cachedApp.configPath = "/never/sent";
    DRAPackageRpm emptyRpm;
    DRAPackageRpm fullRpm;
    fullRpm.name = "bash";
    fullRpm.path = "/tmp/bash.rpm";
    fullRpm.version = "5";
    fullRpm.description = "shell";
    DRAPackage other("deb");
    other.name = "kedit";
    other.summary = "editor";

    Scratch out;
    for (const DRAPackage* package :
         {static_cast<const DRAPackage*>(&cachedApp), static_cast<const DRAPackage*>(&emptyRpm),
          static_cast<const DRAPackage*>(&fullRpm), static_cast<const DRAPackage*>(&other)})
        EXPECT_EQ(0, KRAPackageManagerAgent::writePackage(out.cursor.get(), package));
    // The rpm path is written as text.
    EXPECT_EQ("data{package{name=www,type=krtemplate,summary=s,platform=x86,cached,"
              "distributive=gentoo},package{name,type=rpm},"
              "package{name=bash,type=rpm,description=shell,path=/tmp/bash.rpm,version=5},"
              "package{name=kedit,type=deb,summary=editor}}",
              out.rendered());

    vptr_vector<DRAPackage> read;
    // Reads every package element below data, in order, and picks each record's class from its
    // type: a template, an rpm, or a plain package for deb.
    ASSERT_EQ(0, KRAPackageManagerAgent::readPackages(out.cursor.get(), read, false));
    ASSERT_EQ(4u, read.size());
    const DRAPackageKRTemplate* app = dynamic_cast<const DRAPackageKRTemplate*>(read[0]);
    ASSERT_NE(nullptr, app);
    EXPECT_FALSE(app->os);
    EXPECT_TRUE(app->cached);
    EXPECT_EQ("gentoo", app->distributive);
    EXPECT_EQ("", app->configPath);
    EXPECT_EQ("x86", app->platform);
    const DRAPackageRpm* bash = dynamic_cast<const DRAPackageRpm*>(read[2]);
    ASSERT_NE(nullptr, bash);
    EXPECT_EQ("5", bash->version);
    EXPECT_EQ("shell", bash->description);
    // ... and read as bytes, so a text path does not come back.
    EXPECT_EQ("", bash->path);
    // A type without a record class becomes a plain package of that type.
    EXPECT_EQ("deb", read[3]->type);
    EXPECT_EQ("editor", read[3]->summary);
    // The reader returns the cursor to data, so later reads or renders start from the same place.
    EXPECT_EQ("data", out.cursor->curName());
}

// Covers readPackage with and without a caller's record: given none, it creates a record of the
// type it read; given one, the type must match that record's.
TEST(PackageElementTest, ReadingEdgeCases)
{
    // A path that arrives as bytes is read.
    Scratch bytes("data{package{name=bash,type=rpm}}");
    // Steps into the package to add a path as base64 bytes, then steps back up, because
    // readPackage is called with the cursor on data.
    ASSERT_EQ(0, bytes.cursor->seek(idOf("package")));
    bytes.cursor->putValueBase64(std::string("/x.rpm"), idOf("path"));
    bytes.cursor->seekUp();
    DRAPackageRpm pathRpm;
    DRAPackage* record = &pathRpm;
    // Given a record, readPackage fills it in place, so pathRpm receives the decoded path.
    ASSERT_EQ(0, KRAPackageManagerAgent::readPackage(bytes.cursor.get(), record, false));
    EXPECT_EQ("/x.rpm", pathRpm.path);

    struct Row {
        const char* name;
        std::string tree;  // below data
        const char* given; // type of the caller's record, null for none
        int result;
        const char* readType;
    } rows[] = {
        {"template without os", "package{name=p,type=krtemplate}", nullptr, 0, "krtemplate"},
        {"no package", "ok", nullptr, -1, nullptr},
        {"no type", "package{name=p}", nullptr, -1, nullptr},
        {"type differs from the record's", "package{name=p,type=krtemplate}", "rpm", -1, "rpm"},
        {"unknown type into its record", "package{name=p,type=deb,platform=x}", "deb", 0, "deb"},
        {"unknown type without a record", "package{name=p,type=deb}", nullptr, 0, "deb"},
        {"no name reads empty", "package{type=rpm}", "rpm", 0, "rpm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch in("data{" + row.tree + "}");
        // When the row names a type, the caller's record starts with the name old, so a successful
        // read shows that name replaced.
        std::unique_ptr<DRAPackage> given;
        if (row.given) {
            given.reset(std::string(row.given) == "rpm" ? new DRAPackageRpm
                                                        : new DRAPackage(row.given));
            given->name = "old";
        }
        // read is null when no record is given; readPackage may then set it to a new record, which
        // created takes over below.
        DRAPackage* read = given.get();
        EXPECT_EQ(row.result, KRAPackageManagerAgent::readPackage(in.cursor.get(), read, false));
        EXPECT_EQ("data", in.cursor->curName());
        // Owns only what readPackage allocated: when a record was given, given already owns it and
        // read points to it.
        std::unique_ptr<DRAPackage> created(given ? nullptr : read);
        // Rows without readType expect read to stay null: with no package or no type, nothing is
        // created.
        if (!row.readType) {
            EXPECT_EQ(nullptr, read);
            continue;
        }
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(row.readType, read->type);
        // On success the old name is replaced, by an empty one where the element has no name.
        if (row.result == 0) {
            EXPECT_NE("old", read->name);
        }
        // Only templates carry os; an element without os reads as false, although a new template
        // starts with os true.
        if (DRAPackageKRTemplate* t = dynamic_cast<DRAPackageKRTemplate*>(read)) {
            EXPECT_FALSE(t->os); // not the constructor's true
        }
    }

    // The list parser: none is fine, a broken second keeps the first.
    vptr_vector<DRAPackage> list;
    // An answer with no package is not an error for the list parser.
    EXPECT_EQ(0, parseAt("pkgm", "ok", DRAPackagesParser(&list)));
    // A null list still parses successfully; the packages are not kept.
    EXPECT_EQ(0, parseAt("pkgm", "package{type=rpm}", DRAPackagesParser(nullptr)));
    // The second package has no type, so parsing fails, but the first has already been appended
    // and stays.
    EXPECT_EQ(
        -1, parseAt("pkgm", "package{name=a,type=rpm},package{name=b}", DRAPackagesParser(&list)));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("a", list[0]->name);
    // The single-package parser needs a package element even when it has no record to fill; when
    // one is present, a null record is accepted.
    EXPECT_EQ(-1, parseAt("pkgm", "ok", DRAPackageParser(nullptr)));
    EXPECT_EQ(0, parseAt("pkgm", "package{type=rpm}", DRAPackageParser(nullptr)));
}

// Writes options and list options under data and reads them back, then parses configurations into
// a prefilled record.
TEST(PackageElementTest, OptionsAndConfiguration)
{
    Scratch out;
    DRAPackageManagerListOptions written(31 | 32);
    written.types = {"rpm"};
    // Flag 32 writes no element; the types follow the five flag names inside options.
    EXPECT_EQ(0,
              KRAPackageManagerAgent::writeListOptions(out.cursor.get(), written, idOf("options")));
    // Flags 0 write nothing, not even an empty list element; the absent cases below depend on
    // that.
    EXPECT_EQ(0, KRAPackageManagerAgent::writeOptions(out.cursor.get(), 0, idOf("list")));
    // Element id 0 writes the flag names directly under the cursor's element rather than in a
    // child.
    EXPECT_EQ(0, KRAPackageManagerAgent::writeOptions(out.cursor.get(), 6, 0));
    EXPECT_EQ("data{options{check,dependencies,force,local,summary,type=rpm},check,dependencies}",
              out.rendered());

    // The starting values show what reading replaces: flags 64 become the 31 read, since 32 was
    // not written, while the types read are appended after old.
    DRAPackageManagerListOptions read(64);
    read.types = {"old"};
    EXPECT_EQ(0, KRAPackageManagerAgent::readListOptions(out.cursor.get(), read, idOf("options")));
    EXPECT_EQ(31, read.flags);
    EXPECT_EQ((std::vector<std::string>{"old", "rpm"}), read.types);
    DRAPackageManagerOptions direct(1);
    EXPECT_EQ(0, KRAPackageManagerAgent::readOptions(out.cursor.get(), direct, 0));
    EXPECT_EQ(6, direct.flags);
    DRAPackageManagerOptions absent(1);
    // readOptions sets flags to 0 when its element is missing and still returns 0.
    EXPECT_EQ(0, KRAPackageManagerAgent::readOptions(out.cursor.get(), absent, idOf("list")));
    EXPECT_EQ(0, absent.flags);
    // readListOptions, in contrast, leaves flags at 8 when its element is missing.
    DRAPackageManagerListOptions untouched(8);
    EXPECT_EQ(0,
              KRAPackageManagerAgent::readListOptions(out.cursor.get(), untouched, idOf("list")));
    EXPECT_EQ(8, untouched.flags);
    EXPECT_EQ("data", out.cursor->curName());

    struct Row {
        const char* name;
        std::string tree;
        int result;
        size_t servers;
        const char* baseAddress;
        const char* user;
    } rows[] = {
        {"nothing", "ok", 0, 1, "kept", "u0"},
        {"a mapped type keeps its address",
         "server{type=base,address=new},server{type=z,address=zz}", 0, 2, "kept", "u0"},
        {"server without address", "server{type=z}", -1, 1, "kept", "u0"},
        {"server without type", "server{address=z}", -1, 1, "kept", "u0"},
        {"proxy fields that are present", "proxy{user=joe,password=pw}", 0, 1, "kept", "joe"},
    };
    // Each row starts from server base=kept, proxy p0 and user u0, then parses the row's tree with
    // a configuration parser.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAEzConfig config;
        config.servers["base"] = "kept";
        config.httpProxy = "p0";
        config.httpProxyUser = "u0";
        EXPECT_EQ(row.result, parseAt("pkgm", row.tree, KRAEzConfigParser(&config)));
        EXPECT_EQ(row.servers, config.servers.size());
        // A server whose type is already in the map does not overwrite its address, while a new
        // type is added; a server missing its type or address fails the parse and adds nothing.
        EXPECT_EQ(row.baseAddress, config.servers["base"]);
        // Proxy fields are taken only when present, so a missing address keeps p0.
        EXPECT_EQ(row.user, config.httpProxyUser);
        EXPECT_EQ("p0", config.httpProxy);
        // With a null configuration every tree parses to 0, including those that fail when a
        // record is given.
        EXPECT_EQ(0, parseAt("pkgm", row.tree, KRAEzConfigParser(nullptr)));
    }
}

// Checks copy construction and assignment on every field, booleans included, for templates, rpm
// records and the configuration.
TEST(PackageRecordTest, CopiesCarryEveryField)
{
    DRAPackageKRTemplate source;
    source.name = "www";
    source.summary = "s";
    source.platform = "p";
    source.description = "d";
    source.distributive = "gentoo";
    source.configPath = "/etc/www.conf";
    source.os = false;
    source.cached = true;
    DRAPackageKRTemplate copy(source);
    DRAPackageKRTemplate assigned;
    assigned = source;
    for (const DRAPackageKRTemplate* t : {&copy, &assigned}) {
        EXPECT_EQ("www", t->name);
        EXPECT_EQ("krtemplate", t->type);
        EXPECT_EQ("s", t->summary);
        EXPECT_EQ("p", t->platform);
        EXPECT_EQ("d", t->description);
        EXPECT_EQ("gentoo", t->distributive);
        EXPECT_EQ("/etc/www.conf", t->configPath);
        EXPECT_FALSE(t->os);
        EXPECT_TRUE(t->cached);
    }
    // Assignment copies the type with the other texts.
    DRAPackage plain("deb");
    // Assigning through the base reference copies the base fields, type included, so plain stops
    // being a deb.
    plain = static_cast<const DRAPackage&>(source);
    EXPECT_EQ("krtemplate", plain.type);
    DRAPackageRpm rpmSource;
    rpmSource.path = "/x";
    rpmSource.version = "1";
    rpmSource.distributive = "d";
    DRAPackageRpm rpmCopy;
    rpmCopy = rpmSource;
    EXPECT_EQ("/x", rpmCopy.path);
    EXPECT_EQ("1", rpmCopy.version);
    EXPECT_EQ("d", rpmCopy.distributive);
    EXPECT_EQ("rpm", rpmCopy.type);

    KRAEzConfig secret;
    secret.httpProxyPassword = "pw";
    KRAEzConfig other;
    other.httpProxyPassword = "older";
    other = secret;
    EXPECT_EQ("pw", other.httpProxyPassword);
    KRAEzConfig copied(secret);
    EXPECT_EQ("pw", copied.httpProxyPassword);
}

// Runs install, getInfo, getConf and clean against scripted director answers; out is reused
// between the install calls.
TEST_F(PackageClientTest, AnswersThroughTheDirector)
{
    vptr_vector<DRAPackage> none;
    vptr_vector<DRAPackage> out;
    ASSERT_EQ(0, pkgm.install(1, none, &out, 0)); // an ok answer: no packages
    EXPECT_EQ(0u, out.size());
    node->script().set("pkgm", "install",
                       ContentAnswers::of("pkgm", {"package{name=a,type=rpm,version=1}",
                                                   "package{name=b,type=krtemplate,os}"}));
    // The two packages come back as an rpm and a template, each with the field only its class has.
    ASSERT_EQ(0, pkgm.install(1, none, &out, 0));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("1", dynamic_cast<DRAPackageRpm&>(*out[0]).version);
    EXPECT_TRUE(dynamic_cast<DRAPackageKRTemplate&>(*out[1]).os);
    // A null result list is accepted and the call still succeeds.
    ASSERT_EQ(0, pkgm.install(1, none, nullptr, 0));

    node->script().set("pkgm", "get_info",
                       ContentAnswers::of("pkgm", {"package{name=www,type=krtemplate}"}));
    DRAPackageRpm asked;
    asked.name = "www";
    // The answer holds a template, which does not match the rpm record passed in, so getInfo fails
    // as readPackage does on a type mismatch.
    EXPECT_EQ(-1, pkgm.getInfo(1, &asked));
    DRAPackageKRTemplate template_;
    EXPECT_EQ(0, pkgm.getInfo(1, &template_));
    EXPECT_EQ("www", template_.name);
    node->script().set("pkgm", "get_info", ContentAnswers::ok("pkgm"));
    // An ok answer without a package makes getInfo fail.
    EXPECT_EQ(-1, pkgm.getInfo(1, &template_));

    node->script().set("pkgm", "get_conf",
                       ContentAnswers::of("pkgm", {"server{type=base,address=new}",
                                                   "proxy{address=p,user=u,password=pw}"}));
    KRAEzConfig config;
    config.servers["base"] = "old";
    ASSERT_EQ(0, pkgm.getConf(&config));
    // As with the parser, the known base server keeps its old address while the proxy fields are
    // taken.
    EXPECT_EQ("old", config.servers["base"]);
    EXPECT_EQ("pw", config.httpProxyPassword);
    ASSERT_EQ(0, pkgm.getConf(nullptr));

    node->script().set("pkgm", "clean", DirectorAnswer::error(3, "locked"));
    // A director error makes the call return -1 and leaves the error's code in getLastError.
    EXPECT_EQ(-1, pkgm.clean(none));
    EXPECT_EQ(3, pkgm.getLastError().code);
}

// A null package is refused before anything is sent: synchronously the code -6 is kept in
// getLastError, and asynchronously the handler sees start, the error and finish.
TEST_F(PackageClientTest, NullPackageOfGetInfoIsRefused)
{
    EXPECT_EQ(-1, pkgm.getInfo(1, nullptr));
    EXPECT_EQ(-6, pkgm.getLastError().code);
    Ref<RecordingHandler> handler(new RecordingHandler);
    // Hands over the one reference that the async call takes, as the other tests do.
    handler->copy();
    pkgm.async(handler.get(), nullptr);
    EXPECT_EQ(-1, pkgm.getInfo(1, nullptr));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(0u, sentCount());
}

// After initKRAFunctionalityAgent, the kit's factories return package manager and snapshot agents
// bound to the node passed in; the dynamic casts check the agent classes.
TEST(ContentRegistryTest, RemoteNodesGetTheProxies)
{
    // Registration replaces the factories without freeing them: a second
    // registration in this process (the system client test makes one) is
    // kept to a child.
    EXPECT_IN_CHILD({
        initKRAFunctionalityAgent();
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        std::unique_ptr<KRAPackageManager> packages(kit.getPackageManager(node.get()));
        KRAPackageManagerAgent* pkgm = dynamic_cast<KRAPackageManagerAgent*>(packages.get());
        ASSERT_NE(nullptr, pkgm);
        EXPECT_EQ(node.get(), pkgm->node());
        std::unique_ptr<KRASnapshot> snapshots(kit.getSnapshot(node.get()));
        KRASnapshotAgent* snapshotm = dynamic_cast<KRASnapshotAgent*>(snapshots.get());
        ASSERT_NE(nullptr, snapshotm);
        EXPECT_EQ(node.get(), snapshotm->node());
    });
}
