/*
 * Gives the in-process end lifecycle steps that succeed at once: create and finish return 0, init
 * stores its arguments through the base, and connect makes a fresh local stream pair. The
 * terminating flag starts false and, once set, stays set.
 */
#include "lib/haul/DRAHaulSerializerBaseLocal.h"

#include "lib/haul/DRAHandlePairLocal.h"

DRAHaulSerializerBaseLocal::DRAHaulSerializerBaseLocal() : m_terminating(false)
{}

DRAHaulSerializerBaseLocal::~DRAHaulSerializerBaseLocal()
{}

int DRAHaulSerializerBaseLocal::create()
{
    return 0;
}

int DRAHaulSerializerBaseLocal::init(KRANode* node, DRAHaulConnector* peer,
                                     DRAHaulSerializerBaseParams* params)
{
    // The base's result is ignored, and init reports 0 whatever it gave.
    DRAHaulSerializerBase::init(node, peer, params);
    return 0;
}

int DRAHaulSerializerBaseLocal::finish()
{
    return 0;
}

void DRAHaulSerializerBaseLocal::startTerminate()
{
    m_terminating = true;
}

bool DRAHaulSerializerBaseLocal::isTerminating()
{
    return m_terminating;
}

DRAHandlePair* DRAHaulSerializerBaseLocal::connect(DRAHaulConnector* peer)
{
    (void)peer;
    DRAHandlePairLocal* pair = new DRAHandlePairLocal;
    // A pair whose create fails is released here, and the caller gets null.
    if (pair->create() != 0) {
        pair->destroy();
        return nullptr;
    }
    return pair;
}
