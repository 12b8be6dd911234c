/*
 * Proxy of the peer end: init only records node, connector and parameters, the parameter hooks
 * move nothing, and connectInternal is the one request it sends to the peer's process, answered
 * through a DRAConnectInternalParser.
 */
#include "opcommon/DRAHaulSerializerBaseAgentInternal.h"

#include "msg/KRAMessageIterator.h"
#include "opcommon/DRAConnectInternalParser.h"

#include <memory>

DRAHaulSerializerBaseAgentInternal::DRAHaulSerializerBaseAgentInternal(KRANodeGeneric* node)
    : DRAHaulSerializerBaseAgent(node, nullptr)
{}

DRAHaulSerializerBaseAgentInternal::~DRAHaulSerializerBaseAgentInternal()
{}

int DRAHaulSerializerBaseAgentInternal::init(KRANode* node, DRAHaulConnector* peer,
                                             DRAHaulSerializerBaseParams* params)
{
    // Calls DRAHaulSerializerBase::init directly, past DRAHaulSerializerBaseAgent, so nothing is
    // sent to the peer at init.
    return DRAHaulSerializerBase::init(node, peer, params);
}

int DRAHaulSerializerBaseAgentInternal::serializeParams(DRAHaulSerializerBaseParams*,
                                                        KRAMessageIterator*)
{
    return 0;
}

int DRAHaulSerializerBaseAgentInternal::deserializeParams(KRAMessageIterator*,
                                                          DRAHaulSerializerBaseParams*)
{
    return 0;
}

int DRAHaulSerializerBaseAgentInternal::connectInternal()
{
    {
        // The inner scope ends the cursor on the packet before the command is ended and sent.
        KRAMessageIteratorPtr it(beginCommand("connect_internal"));
        if (it)
            putIndex(it.get());
    }
    // Sent even without a packet: the request then tells the pending
    // handler, so the connect waiting on it is answered.
    return endCommandWithAnswer(new DRAConnectInternalParser);
}
