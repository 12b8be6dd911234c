// The node-to-node interface on this node: installs the agent on another
// node reached only by ssh with a login and a password (upload, post-install
// script, this agent's key for the remote agent user, the new node in the
// agent configuration), and starts the local uninstall script. Every remote
// step opens its own ssh link (KRADistributionPipe) and closes it; nothing
// done remotely is undone when a later step fails. Connecting to and closing
// links to other nodes is the director's work, not done here.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASystem.h"

#include <string>

class KRAConfiguration;
class KRASshAddress;

class KRA_EXPORT KRASystemSys : public KRARequestModificatorDummy<KRASystem>,
                                public virtual KRASystem {
public:
    KRASystemSys() = default;
    ~KRASystemSys() override;

    using KRARequestModificatorDummy<KRASystem>::connect;

    KRASystem* getThis() override { return this; }

    // Not done locally: -1 without an error text.
    int connect(std::string*, const std::string&, bool) override { return -1; }
    int close(const std::string&) override { return -1; }
    // Installs the agent on remote (address, login, password) with the items
    // of the "distribution" section of node's agent configuration, lets this
    // agent log in there as "kragent0", and maps a new node identifier
    // (*nodeId, set even when the mapping fails) to the remote address in
    // node's configuration. 0, or -1 with the failing step's text. The
    // password reaches ssh only through its password script.
    int distribute(KRANode* node, const KRASystemNode& remote, std::string* nodeId) override;
    // In the generic director only (KRA_RUN_AS_GENERIC): starts the uninstall
    // script detached. 0, or -1 when it cannot be started.
    int uninstall(KRANode* node, bool flag) override;

    // The steps of distribute; each 0, or -1 with the object's error text.
    // Stops a previous agent on the remote node.
    int doExistCheck(KRASshAddress& address);
    // Reads the install prefix and uploads every configured item in order.
    int uploadItems(KRASshAddress& address, KRANode* node);
    // Copies a self-extracting archive below the prefix and runs it there.
    int uploadItemArchSh(KRASshAddress& address, const std::string& local, const std::string& dst);
    // Packs a directory here, copies the archive below the prefix (where it
    // stays) and unpacks it into the prefix followed by dst.
    int uploadItemDir(KRASshAddress& address, const std::string& local, const std::string& dst);
    // Runs the prefix followed by script remotely with KRA_TMPDIR set to the
    // prefix; the flag is not used.
    int callRemoteScript(KRASshAddress& address, const char* script, bool flag);
    // Appends the agent's public keys to the remote agent user's
    // authorized_keys files; a missing key file is skipped, both missing fail.
    int establishConnectivity(KRASshAddress& address);
    // A new node identifier in *id (first), mapped to host in node's saved
    // configuration.
    int getRemoteNodeId(const std::string& host, KRANode* node, std::string* id);

    // The remote install prefix the last upload read.
    const std::string& getPrefix() const { return m_prefix; }

private:
    // Runs command in the remote shell over a new link; 0 or -1 with the
    // process's last error.
    static int runOnNewPipe(KRASshAddress& address, const char* command);
    // Copies local to remote over a new link; -1 with the copy text set.
    int copyOnNewPipe(KRASshAddress& address, const std::string& local, const std::string& remote,
                      bool append, const char* owner, int mode);
    // node's agent configuration (a new reference); null with "get kra
    // config : <reason>" set.
    KRAConfiguration* readConfiguration(KRANode* node);

    KRANode* m_node = nullptr; // held, never set here; released at the end
    std::string m_prefix;      // the remote install prefix
};
