/*
 * Parses a connect answer by reading the reply's handle_pair child into a pair on which the parser
 * holds its own reference.
 */
#include "lib/haul/DRAConnectSerializerParser.h"

#include "lib/haul/DRAHandlePairAgent.h"
#include "lib/haul/internal/HaulIDs.h"

// A null pair stays null, and parse then passes null to deserialize, which refuses it with -1.
DRAConnectSerializerParser::DRAConnectSerializerParser(DRAHandlePairAgent* pair)
    : m_pair(pair ? static_cast<DRAHandlePairAgent*>(pair->copy()) : nullptr)
{}

DRAConnectSerializerParser::~DRAConnectSerializerParser()
{
    if (m_pair)
        m_pair->destroy();
}

int DRAConnectSerializerParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return DRAHandlePairAgent::deserialize(reply, m_pair, DRA_HAUL_HANDLE_PAIR) == 0 ? 0 : -1;
}
