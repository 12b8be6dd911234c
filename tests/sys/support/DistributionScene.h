// The scene of an agent distribution test, inside a test root
// (kralibtest::runInTmpRoot): the far node (an ssh stand-in that checks the
// password through the password script like a password login and runs bash
// here with recording killall and chown first on its search path), a
// scripted director whose agent configuration names the items, a local
// hardware node whose key reading is recorded, a Service VE root with the
// agent's public key, and a temporary directory as the remote prefix.
#pragma once

#include "lib/InterfaceStubs.h"
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TmpRoot.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "connection/KRASshAddress.h"
#include "connection/internal/KeyDirectory.h"
#include "lib/clients-ve/KRASystemNode.h"
#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRAFunctionality.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRAProgressProcess.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASshKeys.h"
#include "msg/KRAMessageIterator.h"
#include "sys/node/KRADistributionPipe.h"
#include "sys/node/KRASystemSys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace krasystest {

// Writes a file, its directories made.
inline bool putFile(const std::string& path, const std::string& text, int mode = 0644)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return kratest::writeFile(path, text, mode);
}

// ssh replaced: records its arguments, runs the password script as ssh would
// and refuses a password other than the far node's, then runs bash here.
class FarNode {
public:
    explicit FarNode(const std::string& password)
    {
        putFile(m_dir.file("password"), password);
        putFile(m_dir.file("ssh"),
                "#!/bin/bash\n"
                "far=\"$KRA_TEST_FAR\"\n"
                "printf '%s\\n' \"$@\" >> \"$far/argv\"\n"
                "[ \"$(\"$SSH_ASKPASS\")\" = \"$(cat \"$far/password\")\" ] || exit 255\n"
                "export PATH=\"$far/tools:/usr/bin:/bin\"\n"
                "exec /bin/bash\n",
                0755);
        putFile(m_dir.file("tools/killall"),
                "#!/bin/sh\necho \"$*\" >> \"$KRA_TEST_FAR/killall\"\nexit 1\n", 0755);
        putFile(m_dir.file("tools/chown"),
                "#!/bin/sh\necho \"$*\" >> \"$KRA_TEST_FAR/chown\"\n"
                "[ ! -e \"$KRA_TEST_FAR/chown-fails\" ]\n",
                0755);
        setenv("KRA_TEST_FAR", m_dir.path().c_str(), 1);
        KRASshAddress::sshPath = m_dir.file("ssh");
    }
    ~FarNode() { unsetenv("KRA_TEST_FAR"); }

    std::string log(const char* name) const { return kratest::readFile(m_dir.file(name)); }
    // Whether ssh was given argument, compared whole (one line of the record
    // each): a path among the others may hold any text.
    bool given(const std::string& argument) const
    {
        const std::vector<std::string> arguments = kratest::linesOf(log("argv"));
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    }
    void failChown() { putFile(m_dir.file("chown-fails"), ""); }

    // The real ssh client (reading only its own options, one password prompt) in place of the
    // stand-in, sent to port instead of ssh's default; the arguments are
    // still recorded. chown is then the real one.
    void useRealSsh(int port)
    {
        putFile(m_dir.file("ssh"),
                "#!/bin/bash\n"
                "printf '%s\\n' \"$@\" >> \"$KRA_TEST_FAR/argv\"\n"
                "args=(\"$@\")\n"
                "for i in \"${!args[@]}\"; do\n"
                "  [ \"${args[$i]}\" = -p ] && args[$((i + 1))]=" +
                    std::to_string(port) +
                    "\n"
                    "done\n"
                    "exec /usr/bin/ssh -F /dev/null -o NumberOfPasswordPrompts=1 \"${args[@]}\"\n",
                0755);
        unlink(m_dir.file("tools/chown").c_str());
    }
    // What an sshd session runs: bash with the recording tools first.
    std::string sessionCommand() const
    {
        std::string path = m_dir.file("session");
        putFile(path,
                "#!/bin/bash\nexport KRA_TEST_FAR=" + KeyDirectory::shellQuote(m_dir.path()) +
                    "\nexport PATH=\"$KRA_TEST_FAR/tools:/usr/bin:/bin\"\nexec /bin/bash\n",
                0755);
        return path;
    }

private:
    kratest::TempDir m_dir;
};

// The local hardware node of the registry: records the key types asked.
class KeysHWM : public KRARequestModificatorDummy<KRAHWM>, public kralibtest::HWMStubs {
public:
    KRAHWM* getThis() override { return this; }
    int getSshKeys(const std::string& type, KRASshKeys*) override
    {
        askedTypes().push_back(type);
        return 0;
    }
    static std::vector<std::string>& askedTypes()
    {
        static std::vector<std::string> types;
        return types;
    }
};

class ProgressRecorder : public KRAProgressHandler {
public:
    void handleProgress(const KRARequestProgressData& data) override
    {
        texts.push_back(data.message);
    }
    std::vector<std::string> texts;
};

class DistributionScene {
public:
    // One configured item; an empty field is left out.
    struct Item {
        std::string path, type, dst;
    };
    static constexpr const char* kPassword = "s3cr'et $(id) pw";

    explicit DistributionScene(const std::string& root)
        : far(kPassword), node(new kralibtest::TestHWNode), progress(new ProgressRecorder),
          m_root(root)
    {
        static KRAFunctionalFactorySystem<KeysHWM> keys;
        KRAFunctionality<KRALibFunctionality>::kit().setHWMSystem(&keys);
        ConfigSveRoot = m_sve.path();
        rsaKey = "ssh-rsa AAAAtest agent@node\n";
        putFile(m_sve.file("root/.ssh/id_rsa.pub"), rsaKey);
        system.setProgressHandler(progress.get());
        node->script().set("", "configuration",
                           kralibtest::DirectorAnswer::reply("data{system{ok}}"));
    }

    // A path below the test root for local fixtures.
    std::string local(const std::string& name) const { return m_root + "/local/" + name; }
    std::string remotePrefix() const { return m_remote.path(); }

    // The item that installs a post-install script, which writes the
    // KRA_TMPDIR it was given into "post-ran" below it.
    Item postInstall() const
    {
        std::string dir = local("post");
        putFile(dir + "/post_distribute.sh",
                "#!/bin/sh\necho \"$KRA_TMPDIR\" > \"$KRA_TMPDIR/post-ran\"\n", 0755);
        return {dir, "dir", "/var/kragent/distribution"};
    }

    // The distribution section with the install prefix (none when empty)
    // and the items; the values go in through a cursor, so any byte can.
    void configure(const std::string& prefix, const std::vector<Item>& items)
    {
        std::string tree = "data{system{configuration{distribution{dst_path=x";
        for (size_t i = 0; i < items.size(); ++i)
            tree += ",item{path=x,type=x,dst_path=x}";
        tree += "}}},global{configuration{id=n1}}}";
        auto edit = [prefix, items](KRAMessage*, KRAMessageIterator* at) {
            ASSERT_EQ(0, at->seek("data/system/configuration/distribution"));
            setOrDrop(at, "dst_path", prefix);
            if (items.empty() || at->firstChild("item") != 0)
                return;
            for (const Item& item : items) {
                setOrDrop(at, "path", item.path);
                setOrDrop(at, "type", item.type);
                setOrDrop(at, "dst_path", item.dst);
                at->nextSibling("item");
            }
        };
        node->script().set("", "get_configuration",
                           kralibtest::DirectorAnswer::reply(tree).editedBy(edit));
    }
    void configureWithoutSection()
    {
        node->script().set("", "get_configuration",
                           kralibtest::DirectorAnswer::reply("data{global{configuration{id=n1}}}"));
    }

    int distribute(std::string* nodeId)
    {
        KRASystemNode remote;
        remote.ip = "127.0.0.1";
        remote.user = "root";
        remote.setPassword(password);
        return system.distribute(node.get(), remote, nodeId);
    }

    // The data of the saved configuration, "" when none was saved.
    std::string savedConfiguration()
    {
        for (const auto& packet : node->directorAt(0).packets())
            if (packet.command == "configuration")
                return packet.data;
        for (size_t i = 1; i < node->pipeCount(); ++i)
            for (const auto& packet : node->directorAt(i).packets())
                if (packet.command == "configuration")
                    return packet.data;
        return "";
    }

    // Only the key pair and the known hosts may stay in the key directory.
    bool noPasswordScriptLeft() const
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(getKRDir(), ignored)) {
            std::string name = entry.path().filename();
            if (name != "key" && name != "key.pub" && name != "known_hosts")
                return false;
        }
        return true;
    }

    // Standard error into path; the saved descriptor for restoreStderr.
    static int captureStderr(const std::string& path)
    {
        int saved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
        return saved;
    }
    static void restoreStderr(int saved)
    {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }

    FarNode far;
    KRASystemSys system;
    kralibtest::Ref<kralibtest::TestHWNode> node;
    auto_destroy<ProgressRecorder> progress;
    std::string password = kPassword;
    std::string rsaKey;

private:
    // Writes value at name, or deletes the element when value is empty.
    static void setOrDrop(KRAMessageIterator* at, const char* name, const std::string& value)
    {
        if (!value.empty()) {
            EXPECT_EQ(0, at->putValue(value, name));
            return;
        }
        if (at->seek(name) == 0)
            at->deleteFromChild();
    }

    std::string m_root;
    kratest::TempDir m_remote;
    kratest::TempDir m_sve;
    kratest::InstantPauses m_pauses; // a copy's settling wait among them
};

} // namespace krasystest
