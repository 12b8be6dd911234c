// Migration of VEs or templates from the node of a hardware-node client
// (the source) to another node (the destination, named by its host), as
// one asynchronous multi-step request: the source's director connects to
// the destination, the destination's migration ssh keys are copied to the
// source, the destination is asked to prepare, the connection is closed and
// the source is asked to migrate. Subclasses supply the two commands that
// differ between VEs and templates.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/clients-ve/KRAConnectionStepsHandler.h"
#include "lib/request/KRASshKeys.h"

#include <string>

class KRAHWMAgent;
class KRANodeGeneric;
class KRASystemAgent;
class KRATmpRequestContext;

// Step value to progress text: the six migration steps.
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_VEMigrationState_Array[6];
extern KRA_EXPORT HashMap<int, const char*> VEMigrationState;

class KRA_EXPORT KRAMigrateHandler : public KRAConnectionStepsHandler {
public:
    enum Step {
        kConnect = 2,
        kGetSshKeys = 4,
        kSetSshKeys = 8,
        kPrepareMigration = 16,
        kCloseConnection = 32,
        kMigrate = 64,
    };

    // Takes the caller's handler and its log and progress flags out of
    // context and a reference on node (the source). remove -1: not given.
    // A source whose vocabulary's krversion begins with '4' is refused when
    // the operation starts.
    KRAMigrateHandler(KRATmpRequestContext* context, KRANodeGeneric* node, const std::string& dst,
                      bool force, bool nostart, int remove);
    ~KRAMigrateHandler() override;

    // A failure of a step that ran over the opened connection closes it
    // first; the caller then hears that failure, whatever the close gave.
    int nextStep() override;

    // The commands that differ: sent by the hardware-node client, already
    // made asynchronous and routed; each returns the send's result.
    virtual int migrate() = 0;
    virtual int prepareMigration() = 0;

protected:
    KRAHWMAgent* hwm() const { return m_hwm; }
    // The source as the destination reaches it: the node's agent address,
    // resolved when it resolves.
    std::string sourceHost() const;
    const std::string& destination() const { return m_dst; }
    bool force() const { return m_force; }
    bool nostart() const { return m_nostart; }
    int removeOption() const { return m_remove; }

private:
    KRANodeGeneric* m_node;
    std::string m_dst;
    bool m_force;
    bool m_nostart;
    int m_remove;
    KRASshKeys m_keys;
    KRASystemAgent* m_system;
    KRAHWMAgent* m_hwm;
    bool m_refused;
};
