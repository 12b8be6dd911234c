#include "lib/haul/DRACreateSerializerParser.h"

#include "lib/haul/DRAHaulSerializerBaseAgent.h"
#include "lib/haul/internal/HaulIDs.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

DRACreateSerializerParser::DRACreateSerializerParser(DRAHaulSerializerBaseAgent* proxy)
    : m_proxy(proxy)
{}

int DRACreateSerializerParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!reply || !m_proxy)
        return -1;
    KRAMessageIteratorPtr cursor(reply->newIterator());
    std::string index;
    if (!cursor || cursor->seek("/") != 0 || cursor->firstChild(DRA_HAUL_SRC) != 0 ||
        cursor->getValue(&index, DRA_HAUL_INDEX) != 0)
        return -1;
    // Without a number later commands would reach any process of the
    // operator: an answer that gives none is broken.
    if (index.empty())
        return -1;
    m_proxy->setIndex(index);
    return 0;
}
