// One end of a haul: the serializer that produces the bytes or the
// deserializer that consumes them. It lives through create, init, connect and
// finish, and keeps the node it works on, the connector of its peer and the
// haul's parameter record.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"

class DRAHandlePair;
class DRAHaulConnector;
class DRAHaulSerializerBaseParams;
class KRANode;

class KRA_EXPORT DRAHaulSerializerBase : public virtual KRAErrorProcess,
                                         public virtual KRAProgressProcess {
public:
    DRAHaulSerializerBase();
    // Releases the node. Deletes the record only when it came through
    // setParams(): a record given to init() stays its caller's.
    ~DRAHaulSerializerBase() override;
    DRAHaulSerializerBase(const DRAHaulSerializerBase&) = delete;
    DRAHaulSerializerBase& operator=(const DRAHaulSerializerBase&) = delete;

    // Prepares the end; 0 on success.
    virtual int create() = 0;
    // Keeps each argument that is not null: the node with a reference of its
    // own (the node held before is released), the connector and the record
    // as given. Returns 0. An override calls it once its own work succeeded.
    virtual int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params);
    // The stream pair joining this end to peer (one reference, the
    // caller's), or null.
    virtual DRAHandlePair* connect(DRAHaulConnector* peer) = 0;
    // A new connector standing for this end, owned by the caller.
    virtual DRAHaulConnector* createConnectorFromSelf();
    // Ends the end's work; 0 on success.
    virtual int finish() = 0;
    // The record held (not a copy), or null.
    virtual DRAHaulSerializerBaseParams* getParams();
    // Deletes the record held, whatever its origin, and owns params from now
    // on; null leaves the end without a record. Given the record it holds,
    // it keeps it and owns it from now on (a caller hands over a record it
    // gave to init() this way).
    virtual void setParams(DRAHaulSerializerBaseParams* params);

    // The node given to init() (no new reference), or null.
    KRANode* haulNode() const { return m_node; }
    // The peer's connector given to init(), or null.
    DRAHaulConnector* peerConnector() const { return m_peer; }

private:
    KRANode* m_node;
    DRAHaulConnector* m_peer;
    DRAHaulSerializerBaseParams* m_params;
    bool m_ownsParams;
};
