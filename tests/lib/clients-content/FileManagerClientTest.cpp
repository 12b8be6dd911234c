// The file manager client: the header and commands it sends, how it moves
// its working directory, its link and socket answers, and its registry row.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/TestHWNode.h"
#include "lib/clients-content/KRAFileFilter.h"
#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAFileManagerAnswers.h"
#include "lib/clients-content/KRAFileType.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

using namespace kralibtest;

namespace {

class FileManagerClientTest : public ::testing::Test {
protected:
    FileManagerClientTest() : node(new TestHWNode("")), filem(node.get(), 101, "/root", false)
    {
        for (const char* command : {"move", "remove", "copy", "mkdir", "chmod", "chown", "link",
                                    "list", "stat", "search"})
            node->script().set("filem", command, ContentAnswers::ok("filem"));
    }
    FakeDirector::Packet lastSent()
    {
        std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
        return packets.empty() ? FakeDirector::Packet() : packets.back();
    }

    Ref<TestHWNode> node;
    KRAFileManagerAgent filem;
};

// The director renders byte values in Base64 on some packets and empty on
// others: the golden texts leave them out.
std::string withoutBytes(const std::string& data)
{
    static const std::regex bytes("(cwd|path|block|dst_path|name)=[A-Za-z0-9+/]*=*");
    return std::regex_replace(data, bytes, "$1");
}

const std::string kHeader = "veid=101,cwd,cred{uid=0,gid=0,umask=0}";

} // namespace

// Every table row is scripted to answer ok, so each call returns 0 and the only thing that varies
// is the packet text. Each row checks that text after the "filem{" wrapper, once withoutBytes has
// cut out the Base64 values.
TEST_F(FileManagerClientTest, CommandsAsSent)
{
    KRAFileList out;
    std::string target;
    KRAFileFilter range;
    // The range filter sets the user bit and the uid range bit. The golden text for it holds only
    // start_uid and end_uid. The second filter carries a numeric group, which goes out as gid=7.
    range.validMask = (1u << KRAFileFilter::UserBit) | (1u << KRAFileFilter::UidRangeBit);
    range.startUid = 10;
    range.endUid = 20;
    KRAFileFilter reference;
    reference.validMask = (1u << KRAFileFilter::UserBit) | (1u << KRAFileFilter::GroupBit) |
                          (1u << KRAFileFilter::TypeBit);
    reference.user = KRANameID(std::string("www"));
    reference.group = KRANameID(7);
    KRAFileFilters filters;
    filters.push_back(&range);
    filters.push_back(&reference);
    KRANameID user(std::string("u"));
    KRANameID group(5);
    const std::vector<std::string> two = {"a", "b"};
    // Each row sets useWildcard before its call. The "never wildcard" rows set it to true, yet
    // their expected text has no wildcard entry.
    struct Row {
        const char* name;
        bool wildcard;
        std::function<int()> call;
        std::string command; // after the header
    } rows[] = {
        {"list bare", false,
         [&] { return filem.list(&out, two, nullptr, KRAFileManager::NoUsage, false, false, 0); },
         "list{" + kHeader + ",path,path,info}"},
        {"list usage 2, every field, filters", true,
         [&] {
             // The info mask 0x3FF is matched by nine field names inside info{...}, after the
             // flags wildcard, usage, follow_links and recursively.
             return filem.list(&out, two, &filters, KRAFileManager::UsageAllFS, true, true, 0x3FF);
         },
         "list{" + kHeader +
             ",path,path,wildcard,usage,follow_links,recursively,info{mode,user,uid,"
             "group,gid,"
             "size,date,links,link_name},filter{start_uid=10,end_uid=20},filter{type=0,user=www,"
             "gid=7}}"},
        {"stat single fs", false,
         [&] { return filem.stat(&out, two, KRAFileManager::UsageSingleFS, false); },
         "stat{" + kHeader + ",path,path,usage{single_fs}}"},
        {"search", true, [&] { return filem.search(&out, two, "x", 1LL << 33, true); },
         "search{" + kHeader + ",path,path,wildcard,block,offset=8589934592,backward}"},
        {"remove, no flags", true, [&] { return filem.remove(two, false, false); },
         "remove{" + kHeader + ",path,path,wildcard}"},
        {"move", false, [&] { return filem.move(two, "d", true); },
         "move{" + kHeader + ",path,path,dst_path,force}"},
        {"copy", false, [&] { return filem.copy(two, "d", true, true); },
         "copy{" + kHeader + ",path,path,recursively,force,dst_path}"},
        {"mkdir never wildcard", true, [&] { return filem.mkdir(two, 493, true); },
         "mkdir{" + kHeader + ",path,path,recursively,mode=493}"},
        {"chmod", true, [&] { return filem.chmod(two, 420, false); },
         "chmod{" + kHeader + ",path,path,wildcard,mode=420}"},
        {"chown both", false, [&] { return filem.chown(two, &user, &group, true, true); },
         "chown{" + kHeader + ",path,path,recursively,follow_links,owner{user=u,gid=5}}"},
        {"chown none", false, [&] { return filem.chown(two, nullptr, nullptr, false, false); },
         "chown{" + kHeader + ",path,path,owner}"},
        {"link never wildcard", true, [&] { return filem.link("p", "n", true, false); },
         "link{" + kHeader + ",path,symbolic,name}"},
    };
    // Every row sets the wildcard flag itself, so no setting carries over from the row before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        filem.useWildcard(row.wildcard);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("filem", lastSent().target);
        // The target is the "filem" service, and the command is nested as data{filem{...}}.
        EXPECT_EQ("data{filem{" + row.command + "}}", withoutBytes(lastSent().data));
    }

    // Credentials by name and number, further groups in order.
    KRAUserCredentials credentials;
    // The user and group are given by name and render as user=u and group=g. The further groups
    // keep their order: the numeric 10 becomes gid=10 and the name "h" becomes group=h.
    credentials.user = KRANameID(std::string("u"));
    credentials.group = KRANameID(std::string("g"));
    credentials.groups = {KRANameID(10), KRANameID(std::string("h"))};
    credentials.umask = 18;
    filem.setCred(credentials);
    filem.useWildcard(false);
    // An empty path list sends no path entries at all. The data is compared raw, without
    // withoutBytes, and the cwd still renders with no value.
    EXPECT_EQ(0, filem.remove({}, false, false));
    EXPECT_EQ("data{filem{remove{veid=101,cwd,cred{user=u,group=g,gid=10,group=h,umask=18}}}}",
              lastSent().data);

    // The socket command goes to file_transfer without the header.
    node->script().set("file_transfer", "create_socket",
                       DirectorAnswer::reply("data{create_socket{ok}}"));
    // createSocket is answered by its own scripted reply. Its packet goes to "file_transfer" as a
    // bare data{create_socket}, with no veid, cwd or cred.
    EXPECT_EQ(0, filem.createSocket());
    EXPECT_EQ("file_transfer", lastSent().target);
    EXPECT_EQ("data{create_socket}", lastSent().data);
}

TEST(FileManagerPathsTest, DirectoryMoves)
{
    struct Row {
        const char* path;
        bool absolute;
        const char* cwd; // after cd from /home
    } rows[] = {
        // A one-letter type is too short for a resource name, but "a:/"
        // is a drive path.
        {"docs", false, "/home/docs"},
        {"/var", true, "/var"},
        {"$SESSION$x", false, "$SESSION$x"},
        {"C:", true, "C:"},
        {"C:\\x", true, "C:\\x"},
        {"Cx", false, "/home/Cx"},
        {"1:", false, "/home/1:"},
        {"ab://x", true, "ab://x"},
        {"a://x", true, "a://x"},
        {"1://x", false, "/home/1://x"},
        {"", false, "/home/"},
    };
    // The agent is built with no node, since this test only checks isAbsolutePath, init, cd and
    // pwd.
    KRAFileManagerAgent filem(nullptr, 0, "/", false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.absolute, KRAFileManagerAgent::isAbsolutePath(row.path));
        // init resets the cwd to "/home" before each row, so every cd starts from the same place
        // and the rows never chain.
        filem.init("/home", 3, nullptr, false);
        filem.cd(row.path);
        EXPECT_EQ(row.cwd, filem.pwd());
    }
    // No normalisation: a relative directory from the root.
    filem.init("docs", 0, nullptr, false);
    EXPECT_EQ("//docs", filem.pwd());
}

TEST(FileManagerAnswersTest, LinksAndSockets)
{
    std::string target = "old";
    // The read-link parser returns -1 for a bare "ok" answer and for a "file" element with no
    // name.
    EXPECT_EQ(-1, parseAt("filem", "ok", KRAReadLinkParser(target)));
    EXPECT_EQ(-1, parseAt("filem", "file", KRAReadLinkParser(target)));
    EXPECT_EQ(0,
              parseAt("filem", "file{name}", KRAReadLinkParser(target), [](KRAMessageIterator* it) {
                  it->seek(std::string("file"));
                  it->putValueBase64(std::string("/etc/x"), std::string("name"));
                  it->seekUp();
              }));
    EXPECT_EQ("/etc/x", target);

    struct Row {
        std::string tree;
        int result;
    } rows[] = {{"data{create_socket{ok}}", 0}, {"data{create_socket}", -1}, {"data{ok}", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        OwnedMessage reply = treeMessage(row.tree);
        KRAMessageIteratorPtr cursor(reply->newIterator());
        // The parser expects the cursor to be on "data" already, so the seek must succeed before
        // parse runs.
        ASSERT_EQ(0, cursor->seek("data"));
        EXPECT_EQ(row.result, KRACreateSocketParser().parse(nullptr, cursor.get()));
    }
}

// The file manager that the registry hands out for a node is an agent. It starts at "/" and sends
// veid 0 in its header.
TEST(FileManagerRegistryTest, RemoteNodesGetTheProxyAtTheRoot)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        initKRAFunctionalityAgent();
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        std::unique_ptr<KRAFileManager> remote(kit.getFileManager(node.get()));
        KRAFileManagerAgent* agent = dynamic_cast<KRAFileManagerAgent*>(remote.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ("/", agent->pwd());
        node->script().set("filem", "remove", ContentAnswers::ok("filem"));
        EXPECT_EQ(0, agent->remove({}, false, false));
        EXPECT_EQ("data{filem{remove{veid=0,cwd,cred{uid=0,gid=0,umask=0}}}}",
                  withoutBytes(node->directorAt(0).packets().back().data));
    });
}
