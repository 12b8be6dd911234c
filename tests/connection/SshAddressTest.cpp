// The ssh address: its command line and argument vector, refused hosts and
// users, the key directory, password scripts, key files, key generation
// and upload (against a stand-in for ssh), and host name lookup.
#include "SshTestSupport.h"

#include "common/ErrorMessage.h"
#include "connection/KRASshAddress.h"
#include "connection/internal/KeyDirectory.h"
#include "support/ToolOutput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using sshtest::FakeSsh;

namespace {

// Builds an address with only user and host set, so every other field keeps its default;
// DefaultsAndCommandLine checks those defaults (port 22, key type 1, the key file "key" in the key
// directory).
KRASshAddress sshAddressOf(const std::string& user, const std::string& host)
{
    KRASshAddress address;
    address.user = user;
    address.host = host;
    return address;
}

// Gives the permission bits of path in octal, such as "700" for a private directory, or "missing"
// when lstat fails; lstat reports a symbolic link's own mode rather than its target's.
std::string modeOf(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    char text[16];
    // Masking with 07777 drops the file-type bits, so a directory of mode 040700 prints as "700".
    snprintf(text, sizeof(text), "%o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

// True for anything present at path, a dangling link included, because lstat does not follow
// links.
bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// What /bin/sh makes of the password script.
std::string runScript(const std::string& path)
{
    // popen passes the quoted path to /bin/sh as the whole command line, so the script runs as a
    // program and its standard output is read here. The quoting keeps a key directory path that
    // holds blanks as one word.
    FILE* output = popen(KeyDirectory::shellQuote(path).c_str(), "r");
    if (!output)
        return "(not run)";
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), output)) > 0)
        text.append(buffer, n);
    // pclose waits for the shell to end, so the script has finished, its removal of itself
    // included, before the caller checks that the file is gone.
    pclose(output);
    return text;
}

// The key directory is the home path plus "//.kra/" and is made with mode 700. A fresh address
// uses key type 1 ("dsa"). The text command line double-quotes each -o value. The key path follows
// -i and is unquoted, ahead of -2. Binary mode appends " binary" after "u@h".
TEST(SshAddress, DefaultsAndCommandLine)
{
    EXPECT_IN_PRIVATE_HOME({
        EXPECT_EQ(home.path() + "//.kra/", getKRDir());
        EXPECT_EQ("700", modeOf(getKRDir()));
        KRASshAddress address = sshAddressOf("u", "h");
        EXPECT_EQ(22, address.port);
        EXPECT_EQ(1, address.keyType);
        EXPECT_EQ("dsa", address.getKeyType());
        EXPECT_EQ(getKRDir() + "key", address.keyPath);
        EXPECT_EQ(getKRDir() + "key.pub", address.getPublicKeyPath());
        EXPECT_EQ("h", address.getAddress());

        // The known-hosts option in double quotes like the others, unless
        // its value carries its own (a home whose path holds a blank).
        std::string knownHosts = sshtest::knownHostsOption();
        if (knownHosts.back() != '"')
            knownHosts = '"' + knownHosts + '"';
        std::string command = address.getCommand("");
        EXPECT_EQ(0u, command.find("ssh  -C -q -T -o \"StrictHostKeyChecking accept-new\"  -o "
                                   "\"CheckHostIP no\"  -o " +
                                   knownHosts +
                                   "  -o \"PreferredAuthentications "
                                   "publickey,password,keyboard-interactive\" -p 22"))
            << command;
        EXPECT_NE(std::string::npos, command.find(" -i " + getKRDir() + "key -2 "));
        EXPECT_EQ(" u@h ", command.substr(command.size() - 5));
        address.binary = true;
        command = address.getCommand("-n");
        EXPECT_EQ(0u, command.find("ssh -n -C -q"));
        EXPECT_EQ(" u@h  binary", command.substr(command.size() - 12));
    });
}

// getArguments yields one vector entry per word, so an option value with blanks or a key path such
// as "/keys/my key" stays a single argument with no quotes added.
TEST(SshAddress, ArgumentVectorHoldsOneArgumentPerOption)
{
    // With quiet and compress off, -q and -C vanish and "-o Ciphers=..." comes first. Key type 0
    // ends the options with -1 ("rsa1"). Key type 2 with an empty key path leaves out both -i and
    // the version flag, so the vector ends "-p 2222 root@node1 binary".
    EXPECT_IN_PRIVATE_HOME({
        KRASshAddress address = sshAddressOf("root", "node1");
        std::vector<std::string> argv;
        ASSERT_EQ(0, address.getArguments("", argv));
        EXPECT_EQ(
            sshtest::joined(sshtest::joined({"ssh"}, sshtest::defaultOptions()), {"root@node1"}),
            argv);

        address.keyType = 0;
        address.ciphers = "aes128-ctr,aes256-gcm@openssh.com";
        address.quiet = false;
        address.compress = false;
        address.port = 2222;
        address.keyPath = "/keys/my key";
        address.binary = true;
        ASSERT_EQ(0, address.getArguments("-n", argv));
        std::vector<std::string> expected = sshtest::joined(
            sshtest::joined({"ssh", "-n", "-o", "Ciphers=aes128-ctr,aes256-gcm@openssh.com", "-T"},
                            sshtest::hostOptions()),
            {"-p", "2222", "-i", "/keys/my key", "-1", "root@node1", "binary"});
        EXPECT_EQ(expected, argv);
        EXPECT_EQ("rsa1", address.getKeyType());

        address.keyType = 2;
        address.keyPath.clear();
        ASSERT_EQ(0, address.getArguments("", argv));
        EXPECT_EQ("rsa", address.getKeyType());
        EXPECT_EQ(std::vector<std::string>({"-p", "2222", "root@node1", "binary"}),
                  std::vector<std::string>(argv.end() - 4, argv.end()));
    });
}

// A home whose name holds two blanks and a "%": the real ssh reads the
// option as one file, the key directory's own, and the log line shows the
// value quoted once.
TEST(SshAddress, KnownHostsPathReachesSshWholeWhenItHoldsBlanksOrPercent)
{
    // Runs in a child of its own because HOME must hold the blanks and the percent sign before the
    // key directory is first computed. In the value given to ssh the percent is doubled, since ssh
    // expands %-tokens in UserKnownHostsFile; ssh -G then reports a single "%".
    EXPECT_EQ(
        0, kratest::runInChild([] {
            kratest::TempDir base;
            std::string home = base.path() + "/my  100%";
            ASSERT_EQ(0, mkdir(home.c_str(), 0700));
            setenv("HOME", home.c_str(), 1);
            KRASshAddress address = sshAddressOf("u", "h");
            const std::string option =
                "UserKnownHostsFile=\"" + base.path() + "/my  100%%//.kra/known_hosts\"";
            std::vector<std::string> argv;
            ASSERT_EQ(0, address.getArguments("", argv));
            // Index 9 is the known-hosts value: after "ssh", "-C", "-q" and "-T" come "-o
            // StrictHostKeyChecking..." (4, 5) and "-o CheckHostIP no" (6, 7), then this "-o" at
            // 8.
            EXPECT_EQ(option, argv[9]);
            EXPECT_NE(address.getCommand("").find("  -o " + option + "  -o "), std::string::npos)
                << address.getCommand("");
            // Without an ssh program the test stops after the argument checks. Otherwise ssh -G
            // prints the configuration it would use without connecting, and "-F /dev/null" keeps
            // any config file out of it.
            if (ChildProcess::findProgram("ssh").empty())
                return;
            argv[0] = ChildProcess::findProgram("ssh");
            // Inserting right after argv[0] leaves the rest of the vector exactly as getArguments
            // built it.
            argv.insert(argv.begin() + 1, {"-G", "-F", "/dev/null"});
            std::string config = kratest::toolOutput(argv);
            EXPECT_NE(config.find("\nuserknownhostsfile " + base.path() +
                                  "/my  100%//.kra/known_hosts\n"),
                      std::string::npos)
                << config;
        }));
}

// A host or user that starts with a dash, or holds blanks, shell characters, a slash, an at sign
// or a newline, is refused, and so is an empty one. The call returns -1 and names the bad field in
// the error message. A cipher list with a blank is refused too.
TEST(SshAddress, RefusesHostsAndUsersThatAreNotPlainNames)
{
    EXPECT_IN_PRIVATE_HOME({
        const char* badHosts[] = {
            "node;reboot", "-oProxyCommand=sh", "a b", "h$(id)", "node`id`", "", "h/x", "h@x",
            "h\nx"};
        for (const char* host : badHosts) {
            KRASshAddress address = sshAddressOf("root", host);
            std::vector<std::string> argv;
            // Emptying the message first shows that this call, not an earlier one, wrote "invalid
            // ssh host".
            setErrorMessage("%s", "");
            EXPECT_EQ(-1, address.getArguments("", argv)) << host;
            EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("invalid ssh host"))
                << host;
        }
        const char* badUsers[] = {"-lroot", "ro ot", "a;b", "", "$USER", "a@b"};
        for (const char* user : badUsers) {
            KRASshAddress address = sshAddressOf(user, "node1");
            std::vector<std::string> argv;
            EXPECT_EQ(-1, address.getArguments("", argv)) << user;
            EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("invalid ssh user"));
        }
        KRASshAddress address = sshAddressOf("root", "node1");
        address.ciphers = "aes128-ctr ProxyCommand=x";
        std::vector<std::string> argv;
        EXPECT_EQ(-1, address.getArguments("", argv));

        const char* goodHosts[] = {"node-1.example.com", "10.1.2.3", "fe80::1", "h"};
        for (const char* host : goodHosts) {
            // A user with an underscore and a dot, a dotted name, an IPv4 address and an IPv6
            // literal with colons are all accepted. The final argument is user@host, joined as
            // given.
            KRASshAddress good = sshAddressOf("kr_agent.0", host);
            EXPECT_EQ(0, good.getArguments("", argv)) << host;
            EXPECT_EQ(std::string("kr_agent.0@") + host, argv.back());
        }
    });
}

// Without HOME the key directory lives under TEMP when it is set, else under TMP. Each case runs
// in a fresh child because the directory is computed once per process. The check on "/.kra"
// without the trailing slashes shows that the directory itself was created with mode 700.
TEST(SshAddress, KeyDirectoryFollowsTempAndTmpWithoutHome)
{
    struct Case {
        const char* temp;
        const char* tmp;
        const char* expectedBase; // "T" for TEMP, "t" for TMP
    };
    for (const Case& c : {Case{"T", "t", "T"}, Case{nullptr, "t", "t"}}) {
        EXPECT_EQ(0, kratest::runInChild([&] {
                      kratest::TempDir first;
                      kratest::TempDir second;
                      unsetenv("HOME");
                      unsetenv("TEMP");
                      unsetenv("TMP");
                      if (c.temp)
                          setenv("TEMP", first.path().c_str(), 1);
                      setenv("TMP", second.path().c_str(), 1);
                      // The letter in expectedBase picks which temporary directory should hold the
                      // key directory: "T" for first (TEMP), anything else for second (TMP).
                      const std::string& base =
                          std::string(c.expectedBase) == "T" ? first.path() : second.path();
                      EXPECT_EQ(base + "//.kra/", getKRDir());
                      EXPECT_EQ("700", modeOf(base + "/.kra"));
                  }));
    }
}

// Every password must come back as it is plus a newline. That covers quotes, backquotes,
// $-expansions, backslash sequences, a leading "-n", printf-style directives and the empty string.
// So the script neither expands nor interprets it, and no file named "pwned" is created by the
// quoted command text.
TEST(SshAddress, PasswordScriptPrintsThePasswordAsItIsAndRemovesItself)
{
    EXPECT_IN_PRIVATE_HOME({
        const char* passwords[] = {"plain", "it's \"quoted\"",   "$HOME `id` $(id) \\n \\c \\",
                                   "-n",    "'; touch pwned; '", "%s%d",
                                   ""};
        std::vector<std::string> names;
        for (const char* password : passwords) {
            KRASshAddress address = sshAddressOf("root", "node1");
            address.password = password;
            // The preset value has to be replaced, not extended. The next check shows this: the
            // path must start with the key directory.
            std::string path = "preset";
            ASSERT_EQ(0, address.generateAskPass(path)) << getErrorMessage();
            ASSERT_EQ(0u, path.find(getKRDir()));
            // Mode 500 leaves the script readable and runnable by its owner alone, with no write
            // bit.
            EXPECT_EQ("500", modeOf(path));
            names.push_back(path);
            EXPECT_EQ(std::string(password) + "\n", runScript(path)) << password;
            // Each script deletes itself on its single run. Sorting the collected names and
            // finding no adjacent pair shows that every call chose a new name.
            EXPECT_FALSE(exists(path));
        }
        EXPECT_FALSE(exists(getKRDir() + "pwned"));
        EXPECT_FALSE(exists("pwned"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
        // The agent's own environment is never changed.
        EXPECT_EQ(nullptr, getenv("SSH_ASKPASS"));
        EXPECT_EQ(nullptr, getenv("DISPLAY"));
    });
}

// A key directory open to group or others (0755) is refused: the out path stays empty and no file
// is left in it. A symbolic link in its place is refused for both the password script and key
// generation, even when it points to a private directory. A real 0700 directory works again.
TEST(SshAddress, UnsafeKeyDirectoryIsNotUsed)
{
    // pop_back drops the trailing slash of getKRDir(), so chmod, rmdir, symlink and unlink below
    // act on the directory entry itself and not on something reached through it.
    EXPECT_IN_PRIVATE_HOME({
        std::string directory = getKRDir();
        directory.pop_back();
        KRASshAddress address = sshAddressOf("root", "node1");
        std::string path;

        ASSERT_EQ(0, chmod(directory.c_str(), 0755));
        EXPECT_EQ(-1, address.generateAskPass(path));
        EXPECT_TRUE(path.empty());
        EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("group or others"));
        EXPECT_TRUE(sshtest::strayFiles().empty());

        // A link in its place, even to a private directory of ours.
        kratest::TempDir elsewhere;
        ASSERT_EQ(0, rmdir(directory.c_str()));
        ASSERT_EQ(0, symlink(elsewhere.path().c_str(), directory.c_str()));
        EXPECT_EQ(-1, address.generateAskPass(path));
        EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("not a directory"));
        EXPECT_EQ(-1, address.generateKeys());
        ASSERT_EQ(0, unlink(directory.c_str()));

        ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
        EXPECT_EQ(0, address.generateAskPass(path));
        unlink(path.c_str());
    });
}

// A missing file gives -1 and leaves the out string untouched. One trailing newline is stripped
// ("ab\n\n" gives "ab\n"). A 1-byte file is refused while 2 bytes pass. 4094 bytes plus a newline
// (4095 in all) pass, but 4096 or 5000 bytes are refused. Any failure leaves the string
// "unchanged".
TEST(SshAddress, PublicKeyFileLimits)
{
    EXPECT_IN_PRIVATE_HOME({
        KRASshAddress address = sshAddressOf("root", "node1");
        std::string key = "unchanged";
        EXPECT_EQ(-1, address.getPublicKey(&key)); // missing
        struct Case {
            std::string content;
            int result;
            std::string key;
        };
        std::string longest(4094, 'k');
        const Case cases[] = {
            {"ssh-rsa AAAA c\n", 0, "ssh-rsa AAAA c"},
            {"ab", 0, "ab"},
            {"ab\n\n", 0, "ab\n"},
            {"x", -1, ""},
            {longest + "\n", 0, longest},
            {std::string(4096, 'k'), -1, ""},
            {std::string(5000, 'k'), -1, ""},
        };
        for (const Case& c : cases) {
            ASSERT_TRUE(kratest::writeFile(address.getPublicKeyPath(), c.content));
            key = "unchanged";
            EXPECT_EQ(c.result, address.getPublicKey(&key)) << c.content.size();
            EXPECT_EQ(c.result == 0 ? c.key : "unchanged", key);
        }
        // A link is not followed.
        ASSERT_TRUE(kratest::writeFile(home.file("real.pub"), "ssh-rsa AAAA\n"));
        unlink(address.getPublicKeyPath().c_str());
        ASSERT_EQ(0, symlink(home.file("real.pub").c_str(), address.getPublicKeyPath().c_str()));
        EXPECT_EQ(-1, address.getPublicKey(&key));
    });
}

// ssh_keygenPath is static, so each setting here holds for every address in this child. With both
// halves present, generateKeys returns 0 without starting the unreachable program. With only the
// private half, that half is deleted before ssh-keygen runs, so a failed start leaves no key at
// all.
TEST(SshAddress, GenerateKeysRunsKeygenOnlyWhenThePairIsIncomplete)
{
    EXPECT_IN_PRIVATE_HOME({
        KRASshAddress address = sshAddressOf("root", "node1");
        address.keyType = 2;
        ASSERT_TRUE(kratest::writeFile(address.keyPath, "private", 0600));
        ASSERT_TRUE(kratest::writeFile(address.getPublicKeyPath(), "public"));
        KRASshAddress::ssh_keygenPath = "/nonexistent/ssh-keygen";
        EXPECT_EQ(0, address.generateKeys()); // both exist: nothing runs
        EXPECT_EQ("private", kratest::readFile(address.keyPath));

        // Only the private half: it is replaced by a new pair.
        unlink(address.getPublicKeyPath().c_str());
        EXPECT_EQ(-1, address.generateKeys()); // the program cannot start
        EXPECT_FALSE(exists(address.keyPath));
        ASSERT_TRUE(kratest::writeFile(address.keyPath, "private", 0600));
        KRASshAddress::ssh_keygenPath = "ssh-keygen";
        ASSERT_EQ(0, address.generateKeys()) << getErrorMessage();
        EXPECT_NE("private", kratest::readFile(address.keyPath));
        std::string key;
        ASSERT_EQ(0, address.getPublicKey(&key));
        EXPECT_EQ(0u, key.find("ssh-rsa "));

        KRASshAddress::ssh_keygenPath = "false";
        address.keyPath = home.file("other");
        EXPECT_EQ(-1, address.generateKeys());
    });
}

TEST(SshAddress, UploadKeysGivesSshTheKeyCommandAsOneArgument)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh(5);
        KRASshAddress address = sshAddressOf("root", "node1");
        address.password = "pa'ss\"w$o`r\\d";
        address.binary = true; // the key command stays the only remote command
        ASSERT_TRUE(kratest::writeFile(address.getPublicKeyPath(), "ssh-dss AAAAB3Nz key@h\n"));
        EXPECT_EQ(5, address.uploadKeys());
        std::vector<std::string> expected =
            sshtest::joined(sshtest::joined({cmdtest::peerPath(), "-n"}, sshtest::defaultOptions()),
                            {"root@node1", "agent key login2 \"ssh-dss AAAAB3Nz key@h\";quit"});
        EXPECT_EQ(expected, ssh.argv());
        EXPECT_EQ(address.password + "\n", ssh.password());
        EXPECT_NE(std::string::npos, ssh.environment().find("DISPLAY=dummy\n"));
        EXPECT_NE(std::string::npos, ssh.environment().find("mode=500\n"));
        EXPECT_EQ(nullptr, getenv("SSH_ASKPASS"));
        EXPECT_TRUE(sshtest::strayFiles({"key.pub"}).empty());

        address.keyType = 0;
        EXPECT_EQ(5, address.uploadKeys());
        EXPECT_EQ("agent key login \"ssh-dss AAAAB3Nz key@h\";quit", ssh.argv().back());
        address.keyType = 2;
        EXPECT_EQ(5, address.uploadKeys());
        EXPECT_EQ("agent key \"ssh-dss AAAAB3Nz key@h\";quit", ssh.argv().back());
    });
}

TEST(SshAddress, UploadKeysRefusesBadKeysAndHostsBeforeRunningAnything)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh;
        KRASshAddress address = sshAddressOf("root", "node1");
        const char* badKeys[] = {"ssh-dss AA\"; reboot; \"", "ssh-dss AA\nquit\n"};
        for (const char* key : badKeys) {
            ASSERT_TRUE(kratest::writeFile(address.getPublicKeyPath(), key));
            EXPECT_EQ(-1, address.uploadKeys());
        }
        ASSERT_TRUE(kratest::writeFile(address.getPublicKeyPath(), "ssh-dss AAAA\n"));
        address.host = "node1;touch /tmp/x";
        EXPECT_EQ(-1, address.uploadKeys());
        address.host = "-oProxyCommand=touch";
        EXPECT_EQ(-1, address.uploadKeys());
        EXPECT_FALSE(ssh.ran());
        EXPECT_TRUE(sshtest::strayFiles({"key.pub"}).empty());
    });
}

TEST(SshAddress, ResolvesHostNamesToIpv4)
{
    std::string address = "unchanged";
    EXPECT_EQ(0, KRASshAddress::getIpAddressByHostname("127.0.0.1", address));
    EXPECT_EQ("127.0.0.1", address);
    address.clear();
    EXPECT_EQ(0, KRASshAddress::getIpAddressByHostname("localhost", address));
    EXPECT_EQ("127.0.0.1", address);
    address = "unchanged";
    EXPECT_EQ(-1, KRASshAddress::getIpAddressByHostname("", address));
    EXPECT_EQ("unchanged", address);
}

} // namespace
