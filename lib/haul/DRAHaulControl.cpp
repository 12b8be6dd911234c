#include "lib/haul/DRAHaulControl.h"

#include "lib/haul/DRAHaulConnector.h"
#include "lib/haul/DRAHaulSerializerBase.h"
#include "lib/request/KRANode.h"

DRAHaulControl::DRAHaulControl()
    : m_started(false), m_srcNode(nullptr), m_dstNode(nullptr), m_serializer(nullptr),
      m_deserializer(nullptr), m_serializerConnector(nullptr), m_deserializerConnector(nullptr)
{}

DRAHaulControl::~DRAHaulControl()
{
    // Each end may still refer to the other's connector, and the connectors
    // to their ends: the connectors go first.
    delete m_serializerConnector;
    delete m_deserializerConnector;
    delete m_serializer;
    delete m_deserializer;
    if (m_srcNode)
        m_srcNode->destroy();
    if (m_dstNode)
        m_dstNode->destroy();
}

int DRAHaulControl::start(KRANode* srcNode, DRAHaulSerializerBaseParams* srcParams,
                          KRANode* dstNode, DRAHaulSerializerBaseParams* dstParams)
{
    if (m_started)
        return -1;
    m_started = true;
    m_srcNode = srcNode ? srcNode->copy() : nullptr;
    m_dstNode = dstNode ? dstNode->copy() : nullptr;

    m_serializer = makeSerializer();
    if (!m_serializer)
        return finishSerializers(-1);
    m_deserializer = makeDeserializer();
    if (!m_deserializer)
        return finishSerializers(-1);
    // The handler the control has now; one set later does not reach the ends.
    m_serializer->fsetProgressHandler(*this);
    m_deserializer->fsetProgressHandler(*this);

    if (m_serializer->create() != 0)
        return failWith(m_serializer);
    if (m_deserializer->create() != 0)
        return failWith(m_deserializer);
    m_serializerConnector = m_serializer->createConnectorFromSelf();
    m_deserializerConnector = m_deserializer->createConnectorFromSelf();

    // Each end learns its own node and parameters and the other's connector.
    if (m_serializer->init(m_srcNode, m_deserializerConnector, srcParams) != 0)
        return failWith(m_serializer);
    if (m_deserializer->init(m_dstNode, m_serializerConnector, dstParams) != 0)
        return failWith(m_deserializer);
    return finishSerializers(run());
}

int DRAHaulControl::failWith(DRAHaulSerializerBase* end)
{
    fsetLastError(*end);
    return finishSerializers(-1);
}

int DRAHaulControl::finishSerializers(int result)
{
    if (m_serializer)
        m_serializer->finish();
    if (m_deserializer)
        m_deserializer->finish();
    return result;
}
