// A VE restore across two nodes as one asynchronous multi-step request: the
// director of the node that holds the backup proxy connects to the client
// node, the client node's backup key pair is copied to this node, the
// client node starts the restore's server part and tells its node id, the
// connection is closed and this node starts the client part, whose answer
// ends the restore. KRABackupAgent::restore starts it.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-ve/KRAConnectionStepsHandler.h"
#include "lib/request/KRASshKeys.h"

#include <memory>
#include <string>

class KRABackupAgent;
class KRAHWMAgent;
class KRANodeGeneric;
class KRASystemAgent;
class KRATmpRequestContext;

// Step value to progress text: the seven restore steps.
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_VERestoreState_Array[7];
extern KRA_EXPORT HashMap<int, const char*> VERestoreState;

// The handler of a request whose answer nobody waits for: it hears the
// outcome, does nothing with it and goes when its request finishes.
class KRA_EXPORT DummyHandler : public KRARequestHandler {
public:
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
};

class KRA_EXPORT KRARestoreHandler : public KRAConnectionStepsHandler {
public:
    enum Step {
        kConnect = 2,
        kGetSshKeys = 4,
        kSetSshKeys = 8,
        kServerSide = 16,
        kGetNodeId = 32,
        kCloseConnection = 64,
        kClientSide = 128,
    };

    // Takes the caller's handler and its log and progress flags out of
    // context. node is the proxy's node (the proxies below hold their own
    // references); peer.address names the client node.
    KRARestoreHandler(KRATmpRequestContext* context, int veid, KRANodeGeneric* node,
                      KRABackupNodeInfo peer, std::string id);
    // Wipes the key pair it carried.
    ~KRARestoreHandler() override;

    // Runs under the base's operation lock. A failure of a step that ran
    // over the opened connection closes it first; the caller then hears
    // that failure, whatever the close gave.
    int nextStep() override;

protected:
    // The handler of the server part, whose outcome is not observed.
    virtual KRARequestHandler* newServerPartHandler();

private:
    // Sends the server part and goes on to the next step at once.
    int startServerPart();

    KRANodeGeneric* m_node;
    KRASshKeys m_keys;
    std::unique_ptr<KRASystemAgent> m_system;
    std::unique_ptr<KRAHWMAgent> m_hwm;
    std::unique_ptr<KRABackupAgent> m_backup;
    int m_veid;
    std::string m_id;
    KRABackupNodeInfo m_peer;
};
