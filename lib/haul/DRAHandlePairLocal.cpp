#include "lib/haul/DRAHandlePairLocal.h"

#include "lib/haul/DRAHandleLocal.h"

DRAHandlePairLocal::DRAHandlePairLocal() : m_src(new DRAHandleLocal), m_dst(new DRAHandleLocal)
{}

DRAHandlePairLocal::~DRAHandlePairLocal()
{
    m_src->destroy();
    m_dst->destroy();
}

int DRAHandlePairLocal::create()
{
    // A pair made once keeps its sockets (closed ones too): attaching new
    // ones would lose the old descriptors.
    if (m_src->getReadHandle() >= 0 || m_dst->getReadHandle() >= 0)
        return -1;
    int first = -1;
    int second = -1;
    if (KRAIOPipe::createPipes(first, second, true) != 0)
        return -1;
    m_src->attach(first, first);
    m_dst->attach(second, second);
    return 0;
}

DRAHandle* DRAHandlePairLocal::getSrc()
{
    return m_src->copy();
}

DRAHandle* DRAHandlePairLocal::getDst()
{
    return m_dst->copy();
}
