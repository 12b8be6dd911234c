#include "lib/haul/DRAHaulSerializerBase.h"

#include "lib/haul/DRAHaulConnector.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"
#include "lib/request/KRANode.h"

DRAHaulSerializerBase::DRAHaulSerializerBase()
    : m_node(nullptr), m_peer(nullptr), m_params(nullptr), m_ownsParams(false)
{}

DRAHaulSerializerBase::~DRAHaulSerializerBase()
{
    if (m_ownsParams)
        delete m_params;
    if (m_node)
        m_node->destroy();
}

int DRAHaulSerializerBase::init(KRANode* node, DRAHaulConnector* peer,
                                DRAHaulSerializerBaseParams* params)
{
    if (node) {
        // The new reference first: node may be the one held now.
        node->copy();
        if (m_node)
            m_node->destroy();
        m_node = node;
    }
    if (peer)
        m_peer = peer;
    if (params && params != m_params) {
        // The caller keeps a record given here; one set earlier through
        // setParams() is still ours to free.
        if (m_ownsParams)
            delete m_params;
        m_params = params;
        m_ownsParams = false;
    }
    return 0;
}

DRAHaulConnector* DRAHaulSerializerBase::createConnectorFromSelf()
{
    return new DRAHaulConnector(this);
}

DRAHaulSerializerBaseParams* DRAHaulSerializerBase::getParams()
{
    return m_params;
}

void DRAHaulSerializerBase::setParams(DRAHaulSerializerBaseParams* params)
{
    if (params == m_params) {
        m_ownsParams = params != nullptr;
        return;
    }
    delete m_params;
    m_params = params;
    m_ownsParams = params != nullptr;
}
