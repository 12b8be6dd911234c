// The proxy of a haul's peer end as one serializer operator sees the other:
// built without an operator name on a node of the operator process, it
// learns the peer's operator, process index and node address from the
// connector init reads out of the client's command. It sends nothing of its
// own on init and carries no parameters; its one command is
// connect_internal, which the peer answers by attaching to the raw stream.
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHaulSerializerBaseAgent.h"

class KRANodeGeneric;

class KRA_EXPORT DRAHaulSerializerBaseAgentInternal : public DRAHaulSerializerBaseAgent {
public:
    explicit DRAHaulSerializerBaseAgentInternal(KRANodeGeneric* node);
    ~DRAHaulSerializerBaseAgentInternal() override;

    // Keeps what is given, as the base end does; sends nothing.
    int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params) override;
    // The peer end's parameters are its own: nothing written or read.
    int serializeParams(DRAHaulSerializerBaseParams* params, KRAMessageIterator* it) override;
    int deserializeParams(KRAMessageIterator* it, DRAHaulSerializerBaseParams* params) override;

    // Sends connect_internal to the peer's process, answered through a
    // DRAConnectInternalParser, which switches the connection to raw bytes.
    // The result of sending.
    int connectInternal();
};
