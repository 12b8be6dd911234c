// The client proxy of the director's own node-to-node commands: open and
// close the director's connection to another node, distribute the agent to
// a remote machine, uninstall it, and ping. Every command goes out without
// a target, so the receiving director takes it as one of its system
// commands (under data/system).
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASystem.h"

#include <string>

class KRANodeGeneric;

class KRA_EXPORT KRASystemAgent : public KRARequestModificatorImpl<KRASystem>,
                                  public virtual KRASystem {
public:
    explicit KRASystemAgent(KRANodeGeneric* node);
    ~KRASystemAgent() override;

    // The request option connect(KRAConnection*) stays callable beside the
    // interface's connect.
    using KRARequestModificatorImpl<KRASystem>::connect;

    // Opens a connection by host (byHost) or by node identifier; *id takes
    // the key the director reports. A null id: -1, nothing sent.
    int connect(std::string* id, const std::string& value, bool byHost) override;
    int close(const std::string& id) override;
    // Sends a copy of target whose ip is the resolved address when the
    // host name resolves; *id takes the answer's identifier. node is not
    // used. A null id is refused with -6 and nothing is sent.
    int distribute(KRANode* node, const KRASystemNode& target, std::string* id) override;
    // node is not used.
    int uninstall(KRANode* node, bool shutdown) override;
    // 0 when the director answered "ok".
    int ping();

    KRASystem* getThis() override { return this; }
};
