// The connector of a remote haul end: it travels in init and connect
// commands as {address, serializer_id, index}, which tell the peer's operator
// where the end lives (the node's agent address), which operator serves it
// and which process keeps it.
#pragma once

#include "common/Compiler.h"
#include "lib/haul/DRAHaulConnector.h"

class DRAHaulSerializerBaseAgent;
class KRAMessageIterator;

class KRA_EXPORT DRAHaulConnectorAgent : public DRAHaulConnector {
public:
    // serializer is not owned and must outlive the connector.
    explicit DRAHaulConnectorAgent(DRAHaulSerializerBaseAgent* serializer);
    ~DRAHaulConnectorAgent() override;

    DRAHaulSerializerBaseAgent* agent() const { return m_agent; }

    // Writes address (the agent address of the proxy's node), serializer_id
    // (the proxy's id) and index (the proxy's index) into a new child id of
    // the cursor's element (id 0: into the element itself). 0, or -1 for a
    // null argument or a failed write.
    static int serialize(DRAHaulConnectorAgent* connector, KRAMessageIterator* it, int id);
    // Reads the three from the child id (id 0: the cursor's element) into
    // the proxy: its index, its id, and the id and name of its node (both the
    // address). -1 with nothing changed when the child or any of the three
    // is missing, or the proxy's node is not a KRANode.
    static int deserialize(KRAMessageIterator* it, DRAHaulConnectorAgent* connector, int id);

private:
    DRAHaulSerializerBaseAgent* m_agent;
};
