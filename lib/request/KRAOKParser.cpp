/*
 * Accepts a reply only when it holds an ok element, then ends the request or keeps it open.
 */
#include "lib/request/KRAOKParser.h"

#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"

int KRAOKParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seekPresence(KRA_ID_OK) != 0)
        return -1;
    return m_keepOpen ? kMore : 0;
}
