/*
 * Runs a VE restore as a chain of asynchronous steps. nextStep tries the steps in a fixed order
 * and starts the first one that requireInit reports, handing this handler as the receiver of that
 * step's answer. When no step is left, userFinish ends the request. Steps between connect and
 * close reach the client node over connectionId(). The key pair read in one step is written back
 * in the next, and the node id read later goes into the client part.
 */
#include "lib/clients-backup/KRARestoreHandler.h"

#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/internal/SecretText.h"
#include "lib/internal/StepLock.h"
#include "lib/request/KRANodeGeneric.h"

#include <utility>

using kralib_clients::underStepLock;

// The array holds seven steps with their progress texts; its size is passed again to the map
// below, so adding a step means growing both.
HashMap<int, const char*>::MapElem Map_VERestoreState_Array[7] = {
    {KRARestoreHandler::kConnect, "connect"},
    {KRARestoreHandler::kGetSshKeys, "get SSH keys"},
    {KRARestoreHandler::kSetSshKeys, "set SSH keys"},
    {KRARestoreHandler::kServerSide, "server_side"},
    {KRARestoreHandler::kGetNodeId, "get nodeid"},
    {KRARestoreHandler::kCloseConnection, "close connection"},
    {KRARestoreHandler::kClientSide, "client_side"},
};

HashMap<int, const char*> VERestoreState(Map_VERestoreState_Array, 7);

namespace {

// Every step bit, handed to the base as the steps this handler runs.
const int kAllSteps = KRARestoreHandler::kConnect | KRARestoreHandler::kGetSshKeys |
                      KRARestoreHandler::kSetSshKeys | KRARestoreHandler::kServerSide |
                      KRARestoreHandler::kGetNodeId | KRARestoreHandler::kCloseConnection |
                      KRARestoreHandler::kClientSide;

// The steps that run while the director holds the connection.
const int kOverConnection = KRARestoreHandler::kGetSshKeys | KRARestoreHandler::kSetSshKeys |
                            KRARestoreHandler::kServerSide | KRARestoreHandler::kGetNodeId;

// The node user whose keys the backup operators log in with.
const char kKeyType[] = "backup";

} // namespace

KRARestoreHandler::KRARestoreHandler(KRATmpRequestContext* context, int veid, KRANodeGeneric* node,
                                     KRABackupNodeInfo peer, std::string id)
    : KRAConnectionStepsHandler(context, kAllSteps, &VERestoreState, kOverConnection,
                                kCloseConnection, kClientSide),
      m_node(node), m_system(new KRASystemAgent(node)), m_hwm(new KRAHWMAgent(node)),
      m_backup(new KRABackupAgent(node)), m_veid(veid), m_id(std::move(id)), m_peer(std::move(peer))
{}

KRARestoreHandler::~KRARestoreHandler()
{
    // The key pair came from the client node; both texts are wiped before the memory goes.
    kralib_clients::wipeText(m_keys.key);
    kralib_clients::wipeText(m_keys.key2);
}

KRARequestHandler* KRARestoreHandler::newServerPartHandler()
{
    return new DummyHandler;
}

int KRARestoreHandler::startServerPart()
{
    KRABackupNodeInfo server;
    server.address = m_node->getAgentAddress();
    // The server part gets a handler of its own that ignores its answer, and it is sent over the
    // open connection.
    m_backup->async(newServerPartHandler(), nullptr)->remote(connectionId(), true);
    // Its outcome is the server's business: the restore goes on at once.
    m_backup->restoreServerPart(m_veid, server, m_id);
    return nextStep();
}

int KRARestoreHandler::nextStep()
{
    return underStepLock(this, operationLock(), [this] {
        if (requireInit(kConnect)) {
            // connect stores the new connection's id in connectionId(), which every later step
            // until the close uses.
            m_system->async(this, nullptr);
            return m_system->connect(&connectionId(), m_peer.address, true);
        }
        if (requireInit(kGetSshKeys)) {
            // The keys are read on the client node over the connection into m_keys.
            m_hwm->async(this, nullptr)->remote(connectionId(), true);
            return m_hwm->getSshKeys(kKeyType, &m_keys);
        }
        if (requireInit(kSetSshKeys)) {
            // No remote here: the keys just read are set on this node.
            m_hwm->async(this, nullptr);
            return m_hwm->setSshKeys(kKeyType, m_keys);
        }
        // startServerPart calls nextStep itself, so the node-id step is started inside this same
        // call.
        if (requireInit(kServerSide))
            return startServerPart();
        if (requireInit(kGetNodeId)) {
            m_backup->async(this, nullptr)->remote(connectionId(), true);
            // The node id goes into m_peer, which the client part sends.
            return m_backup->getNodeID(&m_peer.id);
        }
        if (requireInit(kCloseConnection)) {
            m_system->async(this, nullptr);
            return m_system->close(connectionId());
        }
        if (requireInit(kClientSide)) {
            // Only the last step carries the caller's log and progress options.
            m_backup->async(this, nullptr)->log(logOption())->progress(progressOption());
            return m_backup->restoreClientPart(m_veid, m_peer, m_id);
        }
        userFinish();
        return 0;
    });
}
