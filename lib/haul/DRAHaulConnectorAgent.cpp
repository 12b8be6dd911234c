/*
 * Writes a remote end's location into a command element, and reads a peer's location back into the
 * proxy the connector wraps. Both directions go through that proxy: its node gives or receives the
 * address, and its id and index travel beside it.
 */
#include "lib/haul/DRAHaulConnectorAgent.h"

#include "lib/haul/DRAHaulSerializerBaseAgent.h"
#include "lib/haul/internal/HaulIDs.h"
#include "lib/request/KRANode.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

DRAHaulConnectorAgent::DRAHaulConnectorAgent(DRAHaulSerializerBaseAgent* serializer)
    : DRAHaulConnector(serializer), m_agent(serializer)
{}

DRAHaulConnectorAgent::~DRAHaulConnectorAgent()
{}

int DRAHaulConnectorAgent::serialize(DRAHaulConnectorAgent* connector, KRAMessageIterator* it,
                                     int id)
{
    // Both directions use m_agent, not the base connector's serializer pointer.
    if (!connector || !connector->m_agent || !it)
        return -1;
    DRAHaulSerializerBaseAgent* agent = connector->m_agent;
    KRANodeGeneric* node = agent->node();
    // A proxy without a node still serializes, with an empty address.
    std::string address = node ? node->getAgentAddress() : std::string();
    if (id != 0 && it->newChild(id, 0) != 0)
        return -1;
    // Writes address, serializer_id and index in that order; a failure skips the rest, and the
    // cursor still returns to its element below.
    int result = it->putValue(address, DRA_HAUL_ADDRESS) == 0 &&
                         it->putValue(agent->getId(), DRA_HAUL_SERIALIZER_ID) == 0 &&
                         it->putValue(agent->getIndex(), DRA_HAUL_INDEX) == 0
                     ? 0
                     : -1;
    if (id != 0)
        it->seekUp();
    return result;
}

int DRAHaulConnectorAgent::deserialize(KRAMessageIterator* it, DRAHaulConnectorAgent* connector,
                                       int id)
{
    if (!it || !connector || !connector->m_agent)
        return -1;
    DRAHaulSerializerBaseAgent* agent = connector->m_agent;
    // The node's id and name are KRANode's: any other node cannot take them.
    KRANode* node = dynamic_cast<KRANode*>(agent->node());
    if (!node)
        return -1;
    KRAMessageIteratorPtr cursor(it->newIterator());
    if (!cursor || (id != 0 && cursor->firstChild(id) != 0))
        return -1;
    std::string address;
    std::string serializerId;
    std::string index;
    // All three are read into locals before anything is stored, so an element missing any of them
    // leaves the proxy and the node untouched.
    if (cursor->getValue(&address, DRA_HAUL_ADDRESS) != 0 ||
        cursor->getValue(&serializerId, DRA_HAUL_SERIALIZER_ID) != 0 ||
        cursor->getValue(&index, DRA_HAUL_INDEX) != 0)
        return -1;
    agent->setIndex(index);
    agent->setId(serializerId);
    node->setID(address);
    node->setName(address);
    return 0;
}
