/*
 * Tests how plug-in libraries and external programs are found, checked, loaded and unloaded, both
 * through DRAPluginLoader alone and through requests to a running director. Each case runs inside
 * IN_TMP_ROOT, so the plug-in and marks directories start empty. The helpers lay out the plug-in
 * directory: copied test libraries, N.voc vocabularies of plugins parameters and N.conf
 * configuration packets. The number of lines in files under the marks directory shows how often a
 * library's init and fini ran, and registered() shows whether its operator factory is in
 * OpVocabulary. layout() must run before the other helpers, because it creates the directories and
 * sets their modes.
 */
#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/DRAPluginLoader.h"
#include "runtime/director/KRADirector.h"
#include "runtime/internal/PluginPaths.h"
#include "runtime/support/DirectorTestSupport.h"
#include "support/TestSupport.h"
#include "sys/platform/NodeUtils.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::directorRequest;
using kratest::outcome;
using kratest::Peer;
using kratest::TestDirector;

namespace {

using Held = auto_destroy<KRAMessage>;

// Operators of the test plug-ins (dictionary names).
constexpr const char* kPlugOp = "progm";    // kra_plugop
constexpr const char* kBadOp = "snapshotm"; // kra_plugbad: initKRAPlugIn gives 1
constexpr const char* kExternOp = "dbm";    // kra_extern_echo

// Ends with a slash, so a relative plug-in path can simply be appended.
std::string plugins()
{
    return getAgentVarPath("plugins/");
}

std::string marks()
{
    return getAgentVarPath("marks/");
}

// The plug-in directory, its parents and the marks directory, modes set.
void layout()
{
    // mkDeepDir creates every directory above the last component, so the dummy leaf "x" makes it
    // create the directory itself.
    ASSERT_EQ(0, mkDeepDir((plugins() + "x").c_str(), 0755, 1));
    ASSERT_EQ(0, mkDeepDir((marks() + "x").c_str(), 0755, 1));
    // The modes are set explicitly rather than left to the umask, because the loader refuses a
    // directory that is writable by group or others.
    ASSERT_EQ(0, chmod(getAgentVarPath(""), 0755));
    ASSERT_EQ(0, chmod(plugins().c_str(), 0755));
    // Points KRA_PLUGIN_MARKS at the directory whose files marked() counts.
    setenv("KRA_PLUGIN_MARKS", marks().c_str(), 1);
}

// Creates the missing parent directories of the target, copies the bytes, then sets the mode. The
// default of 0755 is executable and not writable by group or others, so the loader's ownership and
// mode checks accept the file.
void copyFile(const std::string& from, const std::string& relative, mode_t mode = 0755)
{
    const std::string to = plugins() + relative;
    ASSERT_EQ(0, mkDeepDir(to.c_str(), 0755, 1));
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        // The inner block closes both streams before chmod, so the copy is complete first.
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod(to.c_str(), mode));
}

// A test plug-in library ("kra_plugop" ...) at relative.
void library(const std::string& module, const std::string& relative)
{
    // For example, library("kra_plugop", "p/p.so") copies KRA_TEST_PLUGINS/kra_plugop.so to the
    // plug-in directory as p/p.so.
    copyFile(std::string(KRA_TEST_PLUGINS) + "/" + module + ".so", relative);
}

void conf(const std::string& relative, const std::string& op)
{
    // Gives operator op a configuration section with id=plug, which the director tests later look
    // for with hasSection().
    Held packet(TreeBuilder::packet("data{" + op + "{configuration{id=plug}}}"));
    ASSERT_EQ(0, packet->toTextFile(plugins() + relative));
}

std::string param(const std::string& id, const std::string& load)
{
    // load is inserted as a raw XML fragment; an empty string leaves the parameter without a load
    // element.
    return "<parameter><id>" + id + "</id><category>plugins</category>" + load + "</parameter>";
}

std::string externLoad(const std::string& program, const std::vector<std::string>& args)
{
    std::string argv;
    for (const std::string& each : args)
        argv += "<argv>" + each + "</argv>";
    // For example, externLoad("ext/prog", {"/dev/null", "dbm"}) gives a load of type extern with
    // path ext/prog and two argv elements, /dev/null and dbm.
    return "<load><type>extern</type><path>" + program + "</path><arguments>" + argv +
           "</arguments></load>";
}

void voc(const std::string& dir, const std::string& params)
{
    // The vocabulary is named after its directory: voc("pair", ...) writes pair/pair.voc in the
    // plug-in directory.
    ASSERT_TRUE(kratest::writeFile(plugins() + dir + "/" + dir + ".voc",
                                   "<packet><data><system><category><id>plugins</id></category>" +
                                       params + "</system></data></packet>"));
}

int marked(const char* what)
{
    std::ifstream in(marks() + what);
    // Counts newlines. A missing file yields 0, because the failed stream gives an empty iterator
    // range.
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>(), '\n'));
}

bool registered(const std::string& name)
{
    // False while OpVocabulary is null; otherwise compares name against each factory's getID().
    return OpVocabulary && std::any_of(OpVocabulary->begin(), OpVocabulary->end(),
                                       [&](KRAOpFactory* f) { return name == f->getID(); });
}

std::vector<std::string> names(const DRAPluginLoader& loader)
{
    std::vector<std::string> out;
    // The names come back in the order in which getPlugins() iterates, which is the order the
    // cases' loaded lists must follow.
    for (const auto& entry : loader.getPlugins())
        out.push_back(entry.first);
    return out;
}

// ---- the directory's edge cases -----------------------------------------------------

struct DirectoryCase {
    const char* what;
    std::function<void()> setup;
    // The names getPlugins() should report afterwards.
    std::vector<std::string> loaded;
    // A value of -1 still expects exactly one init call (see the check below), but marks the case
    // where the shown names cannot tell which library ran.
    int inits; // initKRAPlugIn calls
};

TEST(PluginLoader, TheDirectoryIsReadAsLaidOut)
{
    // Each case sets up a directory, runs loadAllPlugins and compares the loaded names and the
    // init count.
    const DirectoryCase cases[] = {
        {"a vocabulary with two plugins parameters",
         [] {
             library("kra_plugop", "pair/a.so");
             library("kra_plugnofini", "pair/b.so");
             // Each parameter's load path names a library, so the ids one and two are loaded and
             // two inits run.
             voc("pair", param("one", "<load><path>pair/a.so</path></load>") +
                             param("two", "<load><path>pair/b.so</path></load>"));
         },
         {"one", "two"}, 2},
        {"two libraries without a vocabulary: one loads",
         [] {
             // Without a vocabulary only one library of the directory is loaded, under the
             // directory's name.
             library("kra_plugop", "duo/a.so");
             library("kra_plugnofini", "duo/b.so");
         },
         {"duo"}, -1},
        {"a file named .so is not tried", [] { library("kra_plugop", "dot/.so"); }, {}, 0},
        {"an id without load loads nothing",
         [] {
             // A parameter whose load fragment is empty has no load element, so nothing is loaded
             // and no init runs.
             library("kra_plugop", "noload/noload.so");
             voc("noload", param("x", ""));
         },
         {}, 0},
        {"an empty load loads N.so under the id",
         [] {
             // A bare <load/> falls back to empty/empty.so, registered under the parameter id e.
             library("kra_plugop", "empty/empty.so");
             voc("empty", param("e", "<load/>"));
         },
         {"e"}, 1},
        {"an external program with N.conf",
         [] {
             // An external program runs no library code here, so the expected init count is 0 even
             // though dbm is listed.
             copyFile(KRA_EXTERN_ECHO, "ext/prog");
             conf("ext/ext.conf", kExternOp);
             voc("ext", param(kExternOp, externLoad("ext/prog", {"/dev/null", kExternOp})));
         },
         {kExternOp}, 0},
        {"a vocabulary path is relative to the plug-in directory",
         [] {
             // rel's vocabulary loads shared/x.so under r. The shared directory is also read on
             // its own and loads under its name, which makes two inits.
             library("kra_plugop", "shared/x.so");
             ASSERT_EQ(0, mkDeepDir((plugins() + "rel/x").c_str(), 0755, 1));
             voc("rel", param("r", "<load><path>shared/x.so</path></load>"));
         },
         {"r", "shared"}, 2},
    };
    // A fresh temporary root per case keeps the marks and libraries of one case out of the next.
    for (const DirectoryCase& each : cases) {
        IN_TMP_ROOT({
            layout();
            each.setup();
            DRAPluginLoader loader(nullptr);
            EXPECT_TRUE(loader.loadAllPlugins(""));
            std::vector<std::string> got = names(loader);
            EXPECT_EQ(each.loaded, got) << each.what;
            // Without a vocabulary the directory order decides which one.
            EXPECT_EQ(each.inits >= 0 ? each.inits : 1, marked("init")) << each.what;
        });
    }
}

// Loading the same path a second time succeeds without a second init. Unloading works with the
// bare name "plugop" or with the full path. A repeated unload fails with the stated message.
TEST(PluginLoader, UnloadingByNameWithOrWithoutTheDirectory)
{
    for (bool withDirectory : {false, true}) {
        IN_TMP_ROOT({
            layout();
            library("kra_plugop", "p/plugop.so");
            DRAPluginLoader loader(nullptr);
            ASSERT_TRUE(loader.loadPlugin("p/plugop.so", nullptr, nullptr));
            EXPECT_TRUE(loader.loadPlugin("p/plugop.so", nullptr, nullptr)) << "loaded already";
            EXPECT_EQ(1, marked("init"));
            EXPECT_TRUE(registered(kPlugOp));
            EXPECT_TRUE(loader.unloadPlugin(withDirectory ? plugins() + "p/plugop.so" : "plugop"));
            EXPECT_EQ(1, marked("fini"));
            EXPECT_FALSE(registered(kPlugOp)) << "the factory leaves with its library";
            EXPECT_FALSE(loader.unloadPlugin("plugop"));
            EXPECT_STREQ("this library is not loaded", getErrorMessage());
        });
    }
}

// ---- failures and refusals ------------------------------------------------------------

TEST(PluginLoader, FailuresSayWhy)
{
    // Without layout() the plug-in directory does not exist, so loadAllPlugins fails as a whole.
    IN_TMP_ROOT({
        DRAPluginLoader loader(nullptr);
        EXPECT_FALSE(loader.loadAllPlugins(""));
        EXPECT_STREQ("can't read kragent plugins directory", getErrorMessage());
    });
    // A file that is not a shared object fails in dlopen, and the error message carries the
    // dlerror() text, which names the file.
    IN_TMP_ROOT({
        layout();
        ASSERT_EQ(0, mkDeepDir((plugins() + "bad/bad.so").c_str(), 0755, 1));
        ASSERT_TRUE(kratest::writeFile(plugins() + "bad/bad.so", "not a library", 0755));
        DRAPluginLoader loader(nullptr);
        EXPECT_FALSE(loader.loadPlugin("bad/bad.so", nullptr, nullptr));
        EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("bad.so"))
            << "the dlerror() text: " << getErrorMessage();
    });
    // kra_plugbad's init returns 1. The load fails after init has run once, its factory is removed
    // again and the loader keeps no entry for it.
    IN_TMP_ROOT({
        layout();
        library("kra_plugbad", "bad/plugbad.so");
        DRAPluginLoader loader(nullptr);
        EXPECT_FALSE(loader.loadPlugin("bad/plugbad.so", nullptr, nullptr));
        EXPECT_EQ("can't initialize " + plugins() + "bad/plugbad.so", getErrorMessage());
        EXPECT_EQ(1, marked("init"));
        EXPECT_FALSE(registered(kBadOp)) << "undone";
        EXPECT_TRUE(names(loader).empty());
    });
    // The unreadable-directory case below depends on permissions, which root bypasses.
    if (geteuid() == 0)
        return; // root reads any directory
    // A subdirectory of mode 0 does not fail loadAllPlugins as a whole; only the error message
    // names it. Its mode is restored afterwards so it can be entered again.
    IN_TMP_ROOT({
        layout();
        library("kra_plugop", "locked/locked.so");
        ASSERT_EQ(0, chmod((plugins() + "locked").c_str(), 0));
        DRAPluginLoader loader(nullptr);
        EXPECT_TRUE(loader.loadAllPlugins(""));
        EXPECT_EQ("can't read kragent plugins directory: " + plugins() + "locked",
                  getErrorMessage());
        chmod((plugins() + "locked").c_str(), 0755);
    });
}

struct RefusalCase {
    const char* what;
    std::function<void()> setup;
    const char* path;
    // A substring that must appear in the captured stderr.
    const char* reason; // part of the logged reason
};

// Each case makes a path fail the loader's checks. The load must fail with a "can't initialize "
// message, log the reason, and leave the init mark at 0, showing that the library was never
// opened.
TEST(PluginLoader, OnlyFilesRootControlsAreLoaded)
{
    // The mode cases give 0775 to the plug-in directory and 0757 to p. The ownership case gives
    // the file to uid and gid 65534. The link case points p/link.so at plugop.so.
    const RefusalCase cases[] = {
        {"a group-writable plug-in directory", [] { chmod(plugins().c_str(), 0775); },
         "p/plugop.so", "writable by group or others"},
        {"a world-writable N", [] { chmod((plugins() + "p").c_str(), 0757); }, "p/plugop.so",
         "writable by group or others"},
        {"a file owned by another user",
         [] { ASSERT_EQ(0, chown((plugins() + "p/plugop.so").c_str(), 65534, 65534)); },
         "p/plugop.so", "owned by uid 65534"},
        {"a linked file",
         [] { ASSERT_EQ(0, symlink("plugop.so", (plugins() + "p/link.so").c_str())); },
         "p/link.so", "is a symbolic link"},
        {"a path out of the directory", [] {}, "../x.so", "leaves the plug-in directory"},
        {"an absolute path", [] {}, "/abs/x.so", "is not relative"},
    };
    for (const RefusalCase& each : cases) {
        // Only root can chown a file to another user, so the uid case is skipped otherwise.
        if (geteuid() != 0 && std::string(each.reason).find("uid") != std::string::npos) {
            std::cout << "skipped (" << each.what << "): only root can give a file away\n";
            continue;
        }
        // debug_level is set to KRA_LOG_UNDEFINED before stderr is captured, where the refusal
        // reason is then searched for.
        IN_TMP_ROOT({
            layout();
            library("kra_plugop", "p/plugop.so");
            each.setup();
            DRAPluginLoader loader(nullptr);
            debug_level = KRA_LOG_UNDEFINED;
            testing::internal::CaptureStderr();
            const bool loaded = loader.loadPlugin(each.path, nullptr, nullptr);
            const std::string logged = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(loaded) << each.what;
            EXPECT_EQ(0u, std::string(getErrorMessage()).find("can't initialize ")) << each.what;
            EXPECT_NE(std::string::npos, logged.find(each.reason)) << each.what << ": " << logged;
            EXPECT_EQ(0, marked("init")) << each.what << ": the library's code ran";
        });
    }
}

TEST(PluginPaths, OnlyNamesInsideTheDirectoryAreConfined)
{
    // "a/..b/c" is accepted because "..b" is a name, not a parent step. Empty, absolute and any
    // path with a ".." component are rejected.
    const std::pair<const char*, bool> cases[] = {
        {"a/b.so", true}, {"a/..b/c", true}, {"", false}, {"/a", false},
        {"..", false},    {"a/../b", false}, {"a/..", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(each.second, kra_plugins::isConfined(each.first, nullptr)) << each.first;
    // A directory that merely shares a prefix, /tmp/based against /tmp/base, does not count as
    // being inside the base.
    EXPECT_FALSE(kra_plugins::isTrusted("/tmp/base", "/tmp/based/x", nullptr));
}

// ---- through the director ---------------------------------------------------------------

std::string ask(Peer& peer, const std::string& target, const std::string& data,
                int milliseconds = 10000)
{
    // The request goes out with id "r", and outcome waits up to the given milliseconds for its
    // answer or error.
    peer.write(directorRequest("r", target, data));
    return outcome(peer, milliseconds);
}

// load_plugin or unload_plugin of library (a value the notation cannot hold).
std::string plugin(Peer& peer, const std::string& command, const std::string& library)
{
    // The request is built with the placeholder value x, which the cursor then overwrites with the
    // real library path.
    KRAMessage* request = directorRequest("r", "", "system/" + command + "/library=x");
    {
        KRAMessageIteratorPtr cursor(request->newIterator());
        EXPECT_EQ(0, cursor->seek("/data/system/" + command + "/library"));
        // The cursor's scope ends here, before the request is written to the peer.
        cursor->putValue(library, "");
    }
    peer.write(request);
    return outcome(peer, 10000);
}

// The configuration is read through runOnLoop, on the director's own loop. seek returns 0 when the
// path /data/op exists.
bool hasSection(TestDirector& test, const std::string& op)
{
    bool found = false;
    test.runOnLoop([&] {
        KRAMessageIteratorPtr cursor(test.director().getConfiguration()->newIterator());
        found = cursor->seek("/data/" + op) == 0;
    });
    return found;
}

// With KRA_RUN_AS_OPERATION the director loads p/p.so at start, so the operator's accessor and its
// configuration section both exist. With KRA_RUN_AS_NONE neither does.
TEST(PluginDirector, StartLoadsThePluginsOnlyWhenRunAsAllows)
{
    for (int runAs : {KRA_RUN_AS_OPERATION, KRA_RUN_AS_NONE}) {
        IN_TMP_ROOT({
            layout();
            ASSERT_TRUE(kratest::makeAgentEtc());
            library("kra_plugop", "p/p.so");
            conf("p/p.conf", kPlugOp);
            ConfigRunAs = runAs;
            TestDirector test("data/global");
            KRAAccesser* found = nullptr;
            test.runOnLoop([&] { found = test.director().findAccesser(kPlugOp); });
            EXPECT_EQ(runAs == KRA_RUN_AS_OPERATION, found != nullptr) << runAs;
            EXPECT_EQ(runAs == KRA_RUN_AS_OPERATION, hasSection(test, kPlugOp)) << runAs;
        });
    }
}

// Plug-ins are loaded and unloaded by request. After unload, fini has run once, the operator
// answers error 2, its section is gone and kragent.conf never received it. A refused path and a
// failing init both answer error 302 and leave no accessor or section behind.
TEST(PluginDirector, LoadServeAndUnload)
{
    IN_TMP_ROOT({
        layout();
        ASSERT_TRUE(kratest::makeAgentEtc());
        library("kra_plugop", "p/plugop.so");
        conf("p/plugop.conf", kPlugOp);
        ConfigRunAs = KRA_RUN_AS_NONE;
        TestDirector test("data/global");
        Peer& c1 = test.client("c1");
        EXPECT_EQ("data{system{ok}}", plugin(c1, "load_plugin", "p/plugop.so"));
        EXPECT_EQ("data{progm{value=hi,ok}}", ask(c1, kPlugOp, "progm/ping=hi"));
        EXPECT_TRUE(hasSection(test, kPlugOp));
        EXPECT_EQ("data{system{ok}}", plugin(c1, "unload_plugin", "plugop"));
        EXPECT_EQ(1, marked("fini"));
        EXPECT_EQ("error 2", ask(c1, kPlugOp, "progm/ping=hi"));
        EXPECT_FALSE(hasSection(test, kPlugOp));
        EXPECT_EQ(std::string::npos,
                  kratest::readFile(getAgentEtcPath("kragent.conf")).find(kPlugOp));
        // Refused or failing: 302 with the path.
        EXPECT_EQ("error 302", plugin(c1, "load_plugin", "../x.so"));
        library("kra_plugbad", "b/plugbad.so");
        conf("b/plugbad.conf", kBadOp);
        EXPECT_EQ("error 302", plugin(c1, "load_plugin", "b/plugbad.so"));
        KRAAccesser* bad = nullptr;
        test.runOnLoop([&] { bad = test.director().findAccesser(kBadOp); });
        EXPECT_EQ(nullptr, bad);
        EXPECT_FALSE(hasSection(test, kBadOp));
    });
}

// The library loads but has either no N.conf or one without the operator's section. The request
// answers 302, no accessor is left, and fini has run once, so the load was undone.
TEST(PluginDirector, AMissingOrEmptyConfigurationFailsTheLoad)
{
    for (bool present : {false, true}) {
        IN_TMP_ROOT({
            layout();
            ASSERT_TRUE(kratest::makeAgentEtc());
            library("kra_plugop", "p/plugop.so");
            if (present) {
                // An empty packet holds no section for progm.
                ASSERT_TRUE(kratest::writeFile(plugins() + "p/plugop.conf", "<packet/>"));
            }
            ConfigRunAs = KRA_RUN_AS_NONE;
            TestDirector test("data/global");
            Peer& c1 = test.client("c1");
            EXPECT_EQ("error 302", plugin(c1, "load_plugin", "p/plugop.so"));
            KRAAccesser* found = nullptr;
            test.runOnLoop([&] { found = test.director().findAccesser(kPlugOp); });
            EXPECT_EQ(nullptr, found);
            EXPECT_EQ(1, marked("fini")) << "undone";
        });
    }
}

// ---- external operators ------------------------------------------------------------------

// An external plug-in "dbm" running kra_extern_echo with record and its extra argument.
void externPlugin(const std::string& record, const std::vector<std::string>& extra,
                  mode_t mode = 0755)
{
    // The echo program's mode can be chosen, so a test can make it non-executable.
    copyFile(KRA_EXTERN_ECHO, "ext/prog", mode);
    conf("ext/ext.conf", kExternOp);
    // The record path comes first, then the operator name, then the extra arguments. For example,
    // externPlugin(r, {"hang"}) passes r, dbm and hang.
    std::vector<std::string> args = {record, kExternOp};
    args.insert(args.end(), extra.begin(), extra.end());
    voc("ext", param(kExternOp, externLoad("ext/prog", args)));
}

std::string lines(const std::string& path)
{
    return kratest::readFile(path);
}

// The program's record must show only descriptors 0, 1 and 2 open, an empty signals line, and the
// configuration as the first thing it received. The ping is answered by dbm itself.
TEST(PluginExtern, TheProgramGetsTheConfigurationFirstAndACleanStart)
{
    IN_TMP_ROOT({
        layout();
        ASSERT_TRUE(kratest::makeAgentEtc());
        const std::string record = marks() + "record";
        externPlugin(record, {});
        ConfigRunAs = KRA_RUN_AS_OPERATION;
        TestDirector test("data/global");
        Peer& c1 = test.client("c1");
        EXPECT_EQ("data{dbm{ok}}", ask(c1, kExternOp, "dbm/ping"));
        EXPECT_EQ("fds 0 1 2\nsignals\nfirst configuration\n", lines(record));
        // The limits reach the pool as pool, urgent, heavy: 10, 4, 20.
        std::vector<double> limits;
        test.runOnLoop([&] {
            // If the accessor is not a pool, dynamic_cast gives null and limits stays empty, so
            // the comparison fails instead of crashing.
            auto* pool = dynamic_cast<KRAAccesserPool*>(test.director().findAccesser(kExternOp));
            if (pool) {
                limits = {pool->getNormalLimit(), pool->getUrgentLimit(), pool->getHeavyLimit()};
            }
        });
        EXPECT_EQ(std::vector<double>({10, 4, 20}), limits);
    });
}

// A program of mode 0644 cannot be executed. Only its request fails, with 304, and the director
// still answers system/ping.
TEST(PluginExtern, AProgramThatCannotStartFailsItsRequestOnly)
{
    IN_TMP_ROOT({
        layout();
        ASSERT_TRUE(kratest::makeAgentEtc());
        externPlugin(marks() + "record", {}, 0644); // not executable
        ConfigRunAs = KRA_RUN_AS_OPERATION;
        TestDirector test("data/global");
        Peer& c1 = test.client("c1");
        EXPECT_EQ("error 304", ask(c1, kExternOp, "dbm/ping"));
        EXPECT_EQ("data{system{ok}}", ask(c1, "", "system/ping"));
    });
}

// With "deaf" the program never reads, so writing a 1 MiB configuration to it would block. The
// request must fail with 304 within 20 seconds, although the wait allows 30, and the director must
// stay responsive.
TEST(PluginExtern, AProgramThatNeverReadsIsGivenUpWithinTheBound)
{
    IN_TMP_ROOT({
        layout();
        ASSERT_TRUE(kratest::makeAgentEtc());
        externPlugin(marks() + "record", {"deaf"});
        ConfigRunAs = KRA_RUN_AS_OPERATION;
        TestDirector test("data/global");
        // A configuration of 1 MiB, more than the socket takes unread.
        test.runOnLoop([&] {
            Held big(TreeBuilder::packet("data/global/configuration/description=x"));
            KRAMessageIteratorPtr cursor(big->newIterator());
            ASSERT_EQ(0, cursor->seek("/data/global/configuration/description"));
            // 1 << 20 is 1,048,576 characters of x.
            cursor->putValue(std::string(1 << 20, 'x'), "");
            // The iterator is released before the message is handed to setConfiguration.
            cursor.reset();
            test.director().setConfiguration(big.get());
        });
        Peer& c1 = test.client("c1");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("error 304", ask(c1, kExternOp, "dbm/ping", 30000));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_EQ("data{system{ok}}", ask(c1, "", "system/ping"));
    });
}

TEST(PluginExtern, ThePoolsTimeOutEndsAHungProgramWithItsGroup)
{
    // With "hang" the program writes "child <pid>" to its record and does not answer the second
    // request. The value starts 6 characters after the match, just past "child ". Requiring a pid
    // above 1 keeps kill from addressing a process group or every process. kill(child, 0) failing
    // within 10 seconds shows that the timeout also ended that child.
    IN_TMP_ROOT({
        layout();
        ASSERT_TRUE(kratest::makeAgentEtc());
        const std::string record = marks() + "record";
        externPlugin(record, {"hang"});
        ConfigRunAs = KRA_RUN_AS_OPERATION;
        TestDirector test("data/global");
        Peer& c1 = test.client("c1");
        // The first ping starts the program, which answers it and stays idle
        // in the pool: the time limit of the next one then counts from its
        // hand-over, not from a start that a loaded machine may slow past it.
        EXPECT_EQ("data{dbm{ok}}", ask(c1, kExternOp, "dbm/ping"));
        // Two seconds for the request (whole seconds: at least one passes):
        // then its process is ended.
        KRAMessage* request = directorRequest("r", kExternOp, "dbm/ping");
        request->setTimeout(2);
        c1.write(request);
        EXPECT_NE("none", outcome(c1, 30000));
        const std::string text = lines(record);
        const size_t at = text.find("child ");
        ASSERT_NE(std::string::npos, at) << text;
        const pid_t child = static_cast<pid_t>(atoi(text.c_str() + at + 6));
        ASSERT_GT(child, 1);
        EXPECT_TRUE(kratest::within(10000, [&] { return kill(child, 0) != 0; }))
            << "the program's own child outlived it";
        EXPECT_EQ("data{system{ok}}", ask(c1, "", "system/ping"));
    });
}

} // namespace
