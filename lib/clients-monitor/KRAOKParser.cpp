/*
 * Accepts a reply only when it holds ok; -1 otherwise, and kMore rather than 0 while m_keepOpen is
 * set.
 */
#include "lib/clients-monitor/KRAOKParser.h"

#include "lib/clients-monitor/internal/MonitorReader.h"
#include "msg/KRAMessageIterator.h"

int KRAOKParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seekPresence(kramonitor::EL_OK) != 0)
        return -1;
    return m_keepOpen ? kMore : 0;
}
