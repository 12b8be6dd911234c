/*
 * Drives the shared migration steps. The base step handler is given the step mask, the progress
 * texts, the steps that run over the connection, the close step and the last step. nextStep is
 * then called repeatedly: each call starts the first step for which requireInit returns true,
 * sending one asynchronous command through the system or hardware-node agent with this handler as
 * the callback. The keys read from the destination are held in m_keys between the get and set
 * steps. The source's version is checked at construction, and a refusal is reported before
 * anything is sent.
 */
#include "lib/clients-ve/KRAMigrateHandler.h"

#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"

#include <memory>

// The progress texts keyed by step value, one for each Step.
HashMap<int, const char*>::MapElem Map_VEMigrationState_Array[6] = {
    {KRAMigrateHandler::kConnect, "connect"},
    {KRAMigrateHandler::kGetSshKeys, "get SSH keys"},
    {KRAMigrateHandler::kSetSshKeys, "set SSH keys"},
    {KRAMigrateHandler::kPrepareMigration, "prepare migration"},
    {KRAMigrateHandler::kCloseConnection, "close connection"},
    {KRAMigrateHandler::kMigrate, "migrate"},
};

// The count 6 must match the array above.
HashMap<int, const char*> VEMigrationState(Map_VEMigrationState_Array, 6);

namespace {

// Every step bit is set: 2|4|8|16|32|64 = 126.
const int kAllSteps = KRAMigrateHandler::kConnect | KRAMigrateHandler::kGetSshKeys |
                      KRAMigrateHandler::kSetSshKeys | KRAMigrateHandler::kPrepareMigration |
                      KRAMigrateHandler::kCloseConnection | KRAMigrateHandler::kMigrate;

// The steps that run while the director holds the connection.
const int kOverConnection = KRAMigrateHandler::kGetSshKeys | KRAMigrateHandler::kSetSshKeys |
                            KRAMigrateHandler::kPrepareMigration;

// Both key commands use the same type, so the keys that are set are the ones that were read.
const char kKeyType[] = "migrate";

// Version 4 agents cannot take VEs back to a 3.x platform.
bool refusesBackwardMigration(KRANodeGeneric* node)
{
    // Nodes that are not hardware nodes, and nodes without a vocabulary, are never refused.
    KRAHWNodeGeneric* hw = dynamic_cast<KRAHWNodeGeneric*>(node);
    const KRAVOC* voc = hw ? hw->getVocabulary() : nullptr;
    if (!voc)
        return false;
    std::string version;
    std::unique_ptr<KRAVOCIterator> cursor(voc->readParameter("krversion"));
    // A failed read clears the version, so an unreadable krversion is not refused either.
    if (!cursor || cursor->getValue(&version, KRA_VOC_DATA) != 0)
        version.clear();
    // The iterator is freed before the vocabulary is destroyed, so it never outlives the
    // vocabulary it came from.
    cursor.reset();
    voc->destroy();
    // For example, "4.0" is refused, while "3.5" or an empty version is not.
    return !version.empty() && version[0] == '4';
}

} // namespace

// This relies on declaration order: m_node comes before the agents and m_refused, so they all see
// the owned copy.
KRAMigrateHandler::KRAMigrateHandler(KRATmpRequestContext* context, KRANodeGeneric* node,
                                     const std::string& dst, bool force, bool nostart, int remove)
    : KRAConnectionStepsHandler(context, kAllSteps, &VEMigrationState, kOverConnection,
                                kCloseConnection, kMigrate),
      m_node(node->copy()), m_dst(dst), m_force(force), m_nostart(nostart), m_remove(remove),
      m_system(new KRASystemAgent(m_node)), m_hwm(new KRAHWMAgent(m_node)),
      m_refused(refusesBackwardMigration(m_node))
{}

KRAMigrateHandler::~KRAMigrateHandler()
{
    // The agents are freed before the node copy they were built on.
    delete m_hwm;
    delete m_system;
    m_node->destroy();
}

std::string KRAMigrateHandler::sourceHost() const
{
    return m_node->getAgentIPAddress();
}

int KRAMigrateHandler::nextStep()
{
    // The flag is cleared so the refusal is reported once.
    if (m_refused) {
        m_refused = false;
        return reportError(-1, "Backward migration to 3.x korvath is not supported.");
    }
    if (requireInit(kConnect)) {
        m_system->async(this, nullptr);
        // The address of connectionId() receives the id that the later steps route over.
        return m_system->connect(&connectionId(), m_dst, true);
    }
    if (requireInit(kGetSshKeys)) {
        // remote sends the key read to the destination over the connection, while the set below
        // has no routing and goes to the source.
        m_hwm->async(this, nullptr)->remote(connectionId(), true);
        return m_hwm->getSshKeys(kKeyType, &m_keys);
    }
    if (requireInit(kSetSshKeys)) {
        m_hwm->async(this, nullptr);
        return m_hwm->setSshKeys(kKeyType, m_keys);
    }
    if (requireInit(kPrepareMigration)) {
        m_hwm->async(this, nullptr)
            ->remote(connectionId(), true)
            ->log(logOption())
            ->progress(progressOption());
        return prepareMigration();
    }
    // The connection is closed before migrate, which goes unrouted to the source.
    if (requireInit(kCloseConnection)) {
        m_system->async(this, nullptr);
        return m_system->close(connectionId());
    }
    if (requireInit(kMigrate)) {
        m_hwm->async(this, nullptr)->log(logOption())->progress(progressOption());
        return migrate();
    }
    // All steps have run.
    userFinish();
    return 0;
}
