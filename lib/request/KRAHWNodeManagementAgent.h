// The client proxy of node management: the director's own system commands
// on a node (vocabulary, agent configuration, ping, client registration,
// version) and node initialisation, which fills the node's caches.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAHWNodeManagement.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAConfiguration;
class KRAVOCAgent;

class KRA_EXPORT KRAHWNodeManagementAgent : public KRARequestModificatorImpl<KRAHWNodeManagement>,
                                            public virtual KRAHWNodeManagement {
public:
    explicit KRAHWNodeManagementAgent(KRANodeGeneric* node);
    ~KRAHWNodeManagementAgent() override;

    // Fetches the states of mask (the agent configuration always) into a
    // hardware node; infoMask selects what the VE configurations step asks
    // for. Needs a handler given through async.
    int initNode(int mask, int infoMask) override;
    // Sends the configuration the cursor walks; -1 when it cannot be
    // written (nothing is sent).
    int saveKRAConfig(KRAConfigurationIterator* configuration) override;
    // Refreshes one VE's configuration in the node's VE cache. Needs a
    // handler given through async.
    int completeVEInit(const KRAVECore& ve) override;
    int ping() override;
    int registerClient(const std::string& name) override;
    int countRegistered(std::vector<std::pair<std::string, int>>* clients,
                        const std::string& name) override;
    int getVersion(std::string* version) override;
    KRAHWNodeManagement* getThis() override { return this; }

    // The vocabulary parameter name only (the vocabulary's version when
    // name is "vocversion"), or the whole vocabulary, into vocabulary.
    int getVocabularyParameter(const std::string& name, KRAVOCAgent* vocabulary);
    int getVocabulary(KRAVOCAgent* vocabulary);
    int getKRAConfiguration(KRAConfiguration* configuration);
    int saveKRAConfig(KRAConfiguration* configuration);

    // Protocol versions up to this one take vocabulary requests at "hwm".
    static constexpr int kLastOldPeerVersion = 20599;

private:
    // The peer's protocol version on the node's shared connection; 20600
    // when there is no node, connection or pipe.
    int peerVersion();
    // Starts the vocabulary command for the peer's version.
    KRAMessageIterator* beginVocabularyCommand();
    // Ends a call that sends nothing: the pending options are dropped and a
    // pending handler is told start, the error and finish. -1.
    int refuseUnsent(const std::string& message);
};
