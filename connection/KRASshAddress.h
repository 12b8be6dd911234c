// The address of a remote node reached with the ssh client: the ssh command
// it runs, its password script, and the key pair it makes and installs.
#pragma once

#include "common/Compiler.h"

#include "connection/KRALocalCommandAddress.h"

#include <string>
#include <vector>

class KRA_EXPORT KRASshAddress : public KRALocalCommandAddress {
public:
    KRASshAddress();
    KRASshAddress(const KRASshAddress&) = default;
    ~KRASshAddress() override {}
    KRASshAddress& operator=(const KRASshAddress&) = default;

    // host.
    std::string getAddress() override;
    // The ssh command line as it is run (options, user@host, remote command).
    std::string getCommand(const std::string& extra) override;
    // The same command as an argument vector; -1 (last error set) when host,
    // user or ciphers hold anything but their plain characters.
    int getArguments(const std::string& extra, std::vector<std::string>& argv) override;

    // Makes the key pair with ssh-keygen unless both files exist (a private
    // key without its public half is replaced). 0, or -1.
    virtual int generateKeys();
    // Installs the public key on the remote agent with the agent console's
    // key command, through ssh; the exit status of ssh, or -1.
    virtual int uploadKeys();
    // Writes a new password script (it prints password and removes itself)
    // into the key directory under an unpredictable name, stored in path.
    // 0, or -1 with path empty.
    virtual int generateAskPass(std::string& path);
    // The public key file's text without its trailing newline. 0, or -1 when
    // it cannot be read, holds fewer than 2 bytes or 4096 bytes or more.
    virtual int getPublicKey(std::string* key);

    // "rsa1" for type 0, "dsa" for 1, "rsa" otherwise.
    std::string getKeyType() const;
    std::string getPublicKeyPath() const { return keyPath + ".pub"; }
    // The environment changes that let ssh run the password script at path:
    // SSH_ASKPASS, and DISPLAY when this process has none.
    static std::vector<std::string> askPassEnvironment(const std::string& path);
    // The file in which ssh records the host keys it meets first.
    static std::string knownHostsPath();
    // The first IPv4 address of host in dotted form. 0, or -1.
    static int getIpAddressByHostname(const std::string& host, std::string& address);

    // The programs run (a program may set full paths before use).
    static std::string sshPath;
    static std::string ssh_keygenPath;

    std::string host;
    int port = 22;
    int keyType = 1; // 0: rsa1 (protocol 1), 1: dsa (protocol 2), other: rsa
    std::string user;
    std::string password;
    std::string keyPath;
    bool quiet = true;
    bool compress = true;
    std::string ciphers;
    bool binary = false; // the remote command "binary": the peer speaks binary packets

private:
    // 0, or -1 with the last error set.
    int checkFields() const;
};
