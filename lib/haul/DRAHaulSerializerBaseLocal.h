// A haul end that works in the calling process. Creating, initialising and
// finishing it succeed at once; its connect makes a new local stream pair,
// whose source the writer uses and whose destination the reader uses. The
// concrete local serializers and deserializers derive from it.
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHaulSerializerBase.h"

class KRA_EXPORT DRAHaulSerializerBaseLocal : public virtual DRAHaulSerializerBase,
                                              public virtual KRAErrorProcessSys,
                                              public virtual KRAProgressProcessSys {
public:
    DRAHaulSerializerBaseLocal();
    ~DRAHaulSerializerBaseLocal() override;

    int create() override;
    int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params) override;
    int finish() override;
    // Asks the concrete end to stop early; read by the concrete ends only.
    virtual void startTerminate();
    virtual bool isTerminating();
    // A new created DRAHandlePairLocal (the caller's reference), or null when
    // no socket pair could be made. peer is not used: both ends of the
    // stream are in this process.
    DRAHandlePair* connect(DRAHaulConnector* peer) override;

private:
    bool m_terminating;
};
