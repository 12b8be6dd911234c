// A small handle on one haul end that is given to the other end: through it
// the peer asks for the stream pair between the two and learns the node the
// end works on.
#pragma once

#include "common/Compiler.h"

class DRAHandlePair;
class DRAHaulSerializerBase;
class KRANode;

class KRA_EXPORT DRAHaulConnector {
public:
    // serializer is not owned and must outlive the connector.
    explicit DRAHaulConnector(DRAHaulSerializerBase* serializer);
    virtual ~DRAHaulConnector();
    DRAHaulConnector(const DRAHaulConnector&) = delete;
    DRAHaulConnector& operator=(const DRAHaulConnector&) = delete;

    // The end's connect(peer): a stream pair owned by the caller, or null.
    virtual DRAHandlePair* connect(DRAHaulConnector* peer);
    // The end's node with a new reference (the caller releases it), or null.
    virtual KRANode* getNode();

    DRAHaulSerializerBase* serializer() const { return m_serializer; }

private:
    DRAHaulSerializerBase* m_serializer;
};
