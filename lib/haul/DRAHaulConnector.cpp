/*
 * Forwards a peer's requests to the wrapped serializer end, and answers null when there is none.
 */
#include "lib/haul/DRAHaulConnector.h"

#include "lib/haul/DRAHaulSerializerBase.h"
#include "lib/request/KRANode.h"

DRAHaulConnector::DRAHaulConnector(DRAHaulSerializerBase* serializer) : m_serializer(serializer)
{}

DRAHaulConnector::~DRAHaulConnector()
{}

DRAHandlePair* DRAHaulConnector::connect(DRAHaulConnector* peer)
{
    return m_serializer ? m_serializer->connect(peer) : nullptr;
}

KRANode* DRAHaulConnector::getNode()
{
    KRANode* node = m_serializer ? m_serializer->haulNode() : nullptr;
    // copy() adds the reference the caller must release; a null node gives null.
    return node ? node->copy() : nullptr;
}
