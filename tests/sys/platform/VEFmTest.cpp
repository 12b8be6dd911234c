// File operations inside a VE over a VE tree in a temporary directory: the
// links and ".." chains that lead out of the VE on the node stay inside it,
// with openat2 and with the forked chroot child that stands in for it on
// older kernels; refusals; the limits of file2str; the process-wide
// inVE/outVE; chown by names through the in-VE tool.
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "support/TestSupport.h"
#include "sys/internal/TestSeams.h"
#include "sys/platform/VEFm.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// The marker's content on the node; any read inside the VE that returns it has escaped the VE's
// root.
const char kSecret[] = "node secret";

// A VE root beside a marker file of the node, with the VE's own
// /etc/shadow, an agent directory in its private area and links that lead
// out of the VE when followed on the node.
class VETree {
public:
    // m_bufs is declared before m_ve, so it exists when m_ve is built from it and outlives m_ve on
    // destruction. m_dir is declared first and is ready for the constructor body.
    VETree() : m_bufs(newInMemoryAccessBufs()), m_ve(new KRAVECore(101, m_bufs.get()))
    {
        m_ve->state = 5;
        for (const char* sub : {"/root", "/root/etc", "/root/dir", "/private", "/private/kragent"})
            ::mkdir((m_dir.path() + sub).c_str(), 0755);
        EXPECT_TRUE(kratest::writeFile(marker(), kSecret));
        EXPECT_TRUE(kratest::writeFile(root() + "/etc/shadow", "ve shadow"));
        m_ve->setVERootVar(root().c_str());
        m_ve->setVEPrivateVar((m_dir.path() + "/private").c_str());
        // to-shadow is absolute inside the VE, to-marker names the marker by its node path,
        // up-marker climbs far past the VE root, and to-node-dir names the node's directory. Of
        // these, only to-shadow should resolve to a file.
        link("/etc/shadow", "/etc/to-shadow");
        link(marker(), "/etc/to-marker");
        link("../../../../../../../../marker", "/etc/up-marker");
        link(m_dir.path(), "/etc/to-node-dir");
        // The node directory's path exists inside the VE too, so that a
        // write through the link lands there.
        std::string inside = root();
        // Each pass takes the next prefix of the node directory's path and makes it under the
        // root. For /tmp/x the passes give /tmp, then the whole path once find returns npos, which
        // also ends the loop.
        for (size_t slash = 1; slash != std::string::npos;) {
            slash = m_dir.path().find('/', slash + 1);
            inside = root() + m_dir.path().substr(0, slash);
            ::mkdir(inside.c_str(), 0755);
        }
    }

    const KRAVECore& ve() const { return *m_ve; }
    std::string root() const { return m_dir.path() + "/root"; }
    std::string marker() const { return m_dir.path() + "/marker"; }
    std::string node(const std::string& path) const { return m_dir.path() + path; }
    void link(const std::string& target, const std::string& inVE) const
    {
        EXPECT_EQ(symlink(target.c_str(), (root() + inVE).c_str()), 0) << inVE;
    }

private:
    kratest::TempDir m_dir{kratest::TempDir::kPlainPath}; // a socket lies below it
    std::unique_ptr<KRAVMAccessBufs> m_bufs;
    std::unique_ptr<KRAVECore> m_ve;
};

std::string read(const KRAVECore& ve, const char* path, int* result)
{
    std::string text;
    *result = VEFm::file2str(ve, path, text, 1000);
    return text;
}

void checkLinksStayInside(const VETree& tree)
{
    int result = 0;
    EXPECT_EQ(read(tree.ve(), "/etc/to-shadow", &result), "ve shadow");
    EXPECT_EQ(result, 0);
    // Each of these paths would reach the node's marker if resolved on the node: an absolute link,
    // a relative climb, .. chains from the root and from /etc, and the marker's node path itself,
    // which inside the VE names a file that does not exist.
    for (const std::string& path : {std::string("/etc/to-marker"), std::string("/etc/up-marker"),
                                    std::string("/../../../../../../marker"),
                                    std::string("/etc/../../../marker"), tree.marker()}) {
        SCOPED_TRACE(path);
        // Each path must fail outright rather than only avoid the secret: the read, the existence
        // check and the open all fail.
        EXPECT_NE(read(tree.ve(), path.c_str(), &result), kSecret);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(VEFm::fentryExists(tree.ve(), path.c_str(), 0), 0);
        EXPECT_EQ(VEFm::open(tree.ve(), path.c_str(), O_RDONLY), -1);
    }
    // Written through a link that names the node's directory: inside the VE.
    EXPECT_EQ(VEFm::str2file(tree.ve(), "inside", "/etc/to-node-dir/written"), 0);
    EXPECT_EQ(kratest::readFile(tree.root() + tree.node("/written")), "inside");
    // The write stays under the VE's root, so the same path outside the root is not created.
    EXPECT_FALSE(kratest::pathExists(tree.node("/written")));
    EXPECT_EQ(VEFm::rename(tree.ve(), "/etc/shadow", "/etc/to-node-dir/moved"), 0);
    EXPECT_TRUE(kratest::pathExists(tree.root() + tree.node("/moved")));
    EXPECT_FALSE(kratest::pathExists(tree.node("/moved")));
    // Renaming back restores /etc/shadow, which the later checks in the table rely on.
    EXPECT_EQ(VEFm::rename(tree.ve(), "/etc/to-node-dir/moved", "/etc/shadow"), 0);
}

void checkRefusals(const VETree& tree)
{
    const KRAVECore& ve = tree.ve();
    struct stat info;
    std::string text;
    std::string name;
    // Relative paths are refused by every operation, with EINVAL as shown for open; for rename, a
    // relative path on either side is refused.
    EXPECT_EQ(VEFm::open(ve, "etc/shadow", O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(VEFm::stat(ve, "etc/shadow", &info), -1);
    EXPECT_EQ(VEFm::file2str(ve, "etc/shadow", text, 100), -1);
    EXPECT_EQ(VEFm::fopen(ve, "etc/shadow", "r"), nullptr);
    EXPECT_EQ(VEFm::mkdir(ve, "dir/x", 0755), -1);
    EXPECT_EQ(VEFm::unlink(ve, "etc/shadow"), -1);
    EXPECT_EQ(VEFm::rename(ve, "/etc/shadow", "etc/moved"), -1);
    EXPECT_EQ(VEFm::rename(ve, "etc/shadow", "/etc/moved"), -1);
    EXPECT_EQ(VEFm::generateTmpName(ve, name, "tmp"), -1);
    // A last component of . or .., or the root itself, is refused for both mkdir and rmdir, even
    // where .. would resolve to an existing directory.
    for (const char* last : {"/dir/.", "/dir/..", "/", "/dir/../.."}) {
        SCOPED_TRACE(last);
        EXPECT_EQ(VEFm::mkdir(ve, last, 0755), -1);
        EXPECT_EQ(VEFm::rmdir(ve, last), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // The refusals above left the tree untouched.
    EXPECT_TRUE(kratest::pathExists(tree.root() + "/dir"));
    EXPECT_TRUE(kratest::pathExists(tree.root() + "/etc/shadow"));
}

void checkOnlyRegularFilesOpen(const VETree& tree)
{
    // A directory, a FIFO and a bound socket are the non-regular kinds tried; binding creates the
    // socket file, and the size of sun_path bounds the length of its path.
    EXPECT_EQ(mkfifo((tree.root() + "/fifo").c_str(), 0644), 0);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = tree.root() + "/socket";
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    strcpy(address.sun_path, socketPath.c_str());
    EXPECT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (const char* path : {"/etc", "/fifo", "/socket"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VEFm::open(tree.ve(), path, O_RDONLY), -1); // the FIFO returns at once
        EXPECT_EQ(VEFm::fopen(tree.ve(), path, "r"), nullptr);
    }
    close(listening);
    int fd = VEFm::open(tree.ve(), "/etc/shadow", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The regular file's descriptor must come back in blocking mode, even though opening the FIFO
    // above did not block.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    // fopen follows a link that stays inside the VE.
    FILE* stream = VEFm::fopen(tree.ve(), "/etc/to-shadow", "r");
    ASSERT_NE(stream, nullptr);
    char line[32] = {};
    EXPECT_NE(fgets(line, sizeof(line), stream), nullptr);
    EXPECT_STREQ(line, "ve shadow");
    fclose(stream);
}

void checkLimitsAndEntries(const VETree& tree)
{
    const KRAVECore& ve = tree.ve();
    // The limit is 100 bytes: a 99-byte file fits, while a 100-byte one fails with ENOMEM.
    for (int size : {99, 100}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(VEFm::str2file(ve, std::string(static_cast<size_t>(size), 'x'), "/etc/f"), 0);
        std::string text = "old";
        errno = 0;
        EXPECT_EQ(VEFm::file2str(ve, "/etc/f", text, 100), size == 100 ? -1 : 0);
        if (size == 100) {
            EXPECT_EQ(errno, ENOMEM);
        }
        // Either way the read appends to what text held, so the failed read still leaves "old"
        // followed by all 100 bytes.
        EXPECT_EQ(text, "old" + std::string(static_cast<size_t>(size), 'x'));
    }
    struct stat info;
    ASSERT_EQ(stat((tree.root() + "/etc/f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777 & ~0644u, 0u); // 0644 less the umask
    // The mode argument selects a file type: 0 accepts any entry, while S_IFDIR accepts only a
    // directory.
    EXPECT_EQ(VEFm::fentryExists(ve, "/etc/f", 0), 1);
    EXPECT_EQ(VEFm::fentryExists(ve, "/etc/f", S_IFDIR), 0);
    EXPECT_EQ(VEFm::fentryExists(ve, "/etc", S_IFDIR), 1);
    EXPECT_EQ(VEFm::fentryExists(ve, "/etc/none", 0), 0);
}

void checkChanges(const VETree& tree)
{
    const KRAVECore& ve = tree.ve();
    // A trailing slash is accepted by mkdir.
    EXPECT_EQ(VEFm::mkdir(ve, "/dir/made/", 0700), 0);
    EXPECT_TRUE(kratest::pathExists(tree.root() + "/dir/made"));
    // A second mkdir on the same path fails with EEXIST.
    EXPECT_EQ(VEFm::mkdir(ve, "/dir/made", 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // A chown to the caller's own ids needs no privilege.
    EXPECT_EQ(VEFm::chown(ve, "/dir/made", getuid(), getgid()), 0);
    struct stat info;
    EXPECT_EQ(VEFm::stat(ve, "/dir/made", &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(VEFm::rmdir(ve, "/dir/made"), 0);
    EXPECT_FALSE(kratest::pathExists(tree.root() + "/dir/made"));
    ASSERT_EQ(VEFm::str2file(ve, "x", "/dir/file"), 0);
    EXPECT_EQ(VEFm::unlink(ve, "/dir/file"), 0);
    EXPECT_FALSE(kratest::pathExists(tree.root() + "/dir/file"));

    std::string name;
    // The temporary name is the prefix, a dot and six characters, and the call works through a
    // link that stays inside the VE. The file the name pointed to is gone again afterwards.
    ASSERT_EQ(VEFm::generateTmpName(ve, name, "/etc/to-node-dir/tmp"), 0);
    EXPECT_EQ(name.rfind("/etc/to-node-dir/tmp.", 0), 0u) << name;
    EXPECT_EQ(name.size(), strlen("/etc/to-node-dir/tmp.") + 6);
    EXPECT_EQ(VEFm::fentryExists(ve, name.c_str(), 0), 0); // removed again

    std::string agentDir;
    EXPECT_EQ(VEFm::createAgentDir(ve, &agentDir), 0);
    // The agent directory lies under the VE's private area on the node and is returned with a
    // trailing slash.
    EXPECT_EQ(agentDir, tree.node("/private/kragent/"));
}

// The whole table, with the confinement the caller chose.
void checkConfinedTable()
{
    // One tree serves all the checks in order, so checkLinksStayInside must leave /etc/shadow in
    // place for the later ones.
    VETree tree;
    checkLinksStayInside(tree);
    checkRefusals(tree);
    checkOnlyRegularFilesOpen(tree);
    checkLimitsAndEntries(tree);
    checkChanges(tree);
}

// Root, or root of a fresh user and mount namespace: what chroot needs.
// Empty when the child may chroot, else the reason it may not.
std::string becomeRootForChroot()
{
    // A process whose effective uid is already 0 may chroot as it is.
    if (geteuid() == 0)
        return {};
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // A new user namespace makes the process root inside it, which is what chroot needs.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + strerror(errno);
    // setgroups must be denied before an unprivileged process may write gid_map. Each map sends
    // root in the namespace to the caller's own id.
    bool mapped = kratest::writeFile("/proc/self/setgroups", "deny") &&
                  kratest::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                  kratest::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return mapped ? std::string() : "cannot map the user namespace";
}

// Runs body in a child that may chroot and expects its exit code; skips
// with the reason where no child may.
void expectChrootingChild(int expectedExit, const std::function<void()>& body)
{
    // The pipe carries the child's reason to the parent; writing nothing means the child could go
    // on.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int exitCode = kratest::runInChild([&] {
        close(pipeFds[0]);
        std::string reason = becomeRootForChroot();
        (void)!write(pipeFds[1], reason.data(), reason.size());
        close(pipeFds[1]);
        if (reason.empty())
            body();
    });
    // The parent closes its write end first, so the read sees end of file when the child wrote
    // nothing, instead of waiting on a writer that is still open.
    close(pipeFds[1]);
    char buffer[256];
    ssize_t count = ::read(pipeFds[0], buffer, sizeof(buffer));
    close(pipeFds[0]);
    // Any bytes read are a reason, up to 256 of them, and the test is then skipped instead of
    // judged by the exit code.
    if (count > 0)
        GTEST_SKIP() << "neither root nor a user namespace: "
                     << std::string(buffer, static_cast<size_t>(count));
    EXPECT_EQ(exitCode, expectedExit);
}

} // namespace

TEST(VEFm, PathsAndLinksStayInsideTheVE)
{
    checkConfinedTable();
}

TEST(VEFm, TheForkedChrootChildGivesTheSameResults)
{
    expectChrootingChild(0, [] {
        // The fallback is forced only in the child, so the other tests in this process keep their
        // normal path.
        krasys_confined::forceFallback = true;
        checkConfinedTable();
    });
}

TEST(VEFm, InVEAndOutVEChangeTheProcessRootAndBack)
{
    expectChrootingChild(0, [] {
        VETree tree;
        const char* relative = "etc/shadow";
        const char* absolutePath = "/etc/shadow";
        // When both a relative output and an absolute path are asked for, inVE answers -1. The
        // marker still being visible on the node shows that no change of root took place.
        EXPECT_EQ(VEFm::inVE(tree.ve(), &absolutePath, &relative), -1);
        EXPECT_TRUE(kratest::pathExists(tree.marker()));
        ASSERT_EQ(VEFm::inVE(tree.ve(), &absolutePath, nullptr), 0);
        // Inside the VE's root, the link to the marker's node path finds nothing, while
        // /etc/shadow is the VE's own file.
        EXPECT_EQ(kratest::readFile("/etc/to-marker"), "");
        EXPECT_EQ(kratest::readFile("/etc/shadow"), "ve shadow");
        // errno is set beforehand to show that a successful outVE leaves it unchanged.
        errno = ENOENT;
        EXPECT_EQ(VEFm::outVE(), 0);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(kratest::readFile(tree.marker()), kSecret);
    });
}

TEST(VEFm, AFailingOutVEEndsTheProcess)
{
    expectChrootingChild(1, [] {
        // Exit codes other than outVE's own 1 for every other way out.
        VETree tree;
        if (VEFm::inVE(tree.ve()) != 0)
            _exit(5);
        // Without its capabilities the process cannot chroot back.
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        // Zeroed capability data for both words of version 3 drops every capability, including the
        // one chroot needs.
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0)
            _exit(6);
        // The expected exit of 1 comes from outVE ending the process itself.
        VEFm::outVE();
        _exit(7); // went on inside the VE's root
    });
}

TEST(VEFm, CreateAgentDirTakesOnlyARealDirectory)
{
    VETree tree;
    kratest::TempDir elsewhere;
    std::string agentDir = tree.node("/private/kragent");
    // Removing the directory that VETree made lets the call create it.
    ASSERT_EQ(::rmdir(agentDir.c_str()), 0);
    EXPECT_EQ(VEFm::createAgentDir(tree.ve(), nullptr), 0); // made
    ASSERT_EQ(::rmdir(agentDir.c_str()), 0);
    // A link in place of the directory leads elsewhere on the node and must be refused.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), agentDir.c_str()), 0);
    std::string path = "untouched";
    EXPECT_EQ(VEFm::createAgentDir(tree.ve(), &path), -1);
    // On failure, the output string is not touched.
    EXPECT_EQ(path, "untouched");
}

TEST(VEFm, ChownByNamesRunsTheToolInTheVE)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  node.addVE(102, "", 4);
                  node.tools.script({});
                  std::unique_ptr<KRAVECore> ve(veaccess->getVE(101));
                  // Chown by names runs chown through veexec with -O func and puts -- before the
                  // names, so a name starting with a dash is not read as an option.
                  EXPECT_EQ(VEFm::chown(*ve, "/home/bob", "bob", "users"), 0);
                  ASSERT_EQ(node.tools.starts.size(), 1u);
                  EXPECT_EQ(
                      node.tools.starts[0].argv,
                      (std::vector<std::string>{"veexec", "-O", "func", "101", node.veRoot(101),
                                                "chown", "--", "bob", "users", "/home/bob"}));
                  kratest::ScriptedChildRunner::Answer failing;
                  // A status of 1 << 8 is a tool exit of 1, which makes chown answer -1.
                  failing.status = 1 << 8;
                  node.tools.script(failing);
                  EXPECT_EQ(VEFm::chown(*ve, "/home/bob", "bob", "users"), -1);
                  std::unique_ptr<KRAVECore> stopped(veaccess->getVE(102));
                  // The stopped VE is refused before any tool starts, so the count stays at the
                  // two runs on VE 101.
                  EXPECT_EQ(VEFm::chown(*stopped, "/x", "a", "b"), -1);
                  EXPECT_STREQ(getErrorMessage(), "VE#102 is not running");
                  EXPECT_EQ(node.tools.starts.size(), 2u);
              }),
              0);
}
