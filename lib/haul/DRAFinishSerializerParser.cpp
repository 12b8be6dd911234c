/*
 * Passes a finish answer to the proxy's own parameter reader, together with the record the proxy
 * returns.
 */
#include "lib/haul/DRAFinishSerializerParser.h"

#include "lib/haul/DRAHaulSerializerBaseAgent.h"

DRAFinishSerializerParser::DRAFinishSerializerParser(DRAHaulSerializerBaseAgent* proxy)
    : m_proxy(proxy)
{}

int DRAFinishSerializerParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!m_proxy)
        return -1;
    // A proxy without a record expects no results, so the answer is accepted without being read.
    DRAHaulSerializerBaseParams* params = m_proxy->getParams();
    if (!params)
        return 0;
    return m_proxy->deserializeParams(reply, params) == 0 ? 0 : -1;
}
