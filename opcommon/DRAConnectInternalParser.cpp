/*
 * Drives connect_internal in two steps through writeFinished. The first call after the command is
 * written switches the context to raw mode. The next call tells the main handler with a status-1
 * progress, which makes it answer the client's connect.
 */
#include "opcommon/DRAConnectInternalParser.h"

#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRARequestProgressData.h"
#include "msg/KRAMessageIterator.h"

DRAConnectInternalParser::~DRAConnectInternalParser()
{}

int DRAConnectInternalParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return reply && reply->seekPresence(std::string("ok")) == 0 ? 0 : -1;
}

int DRAConnectInternalParser::writeFinished(KRARequestContext* context)
{
    if (!context)
        return -1;
    // A failed switch leaves m_switched false, so the next call tries raw mode again.
    if (!m_switched) {
        if (context->startRawMode() != 0)
            return -1;
        m_switched = true;
        return 0;
    }
    KRARequestHandler* handler = context->getMainHandler();
    if (handler) {
        KRARequestProgressData switched;
        switched.status = 1;
        handler->handleProgress(switched);
        handler->destroy();
    }
    return 0;
}
