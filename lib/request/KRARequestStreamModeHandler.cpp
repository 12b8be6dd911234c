/*
 * Forwards the handler's stream operations (writing, starting and ending raw mode, reading) to the
 * context its request gave it; each answers -1 while there is no context.
 */
#include "lib/request/KRARequestStreamModeHandler.h"

#include "lib/request/KRARequestContext.h"

int KRARequestStreamModeHandler::write(char* data, int len)
{
    KRARequestContext* context = getContext();
    return context ? context->rawWrite(data, len) : -1;
}

int KRARequestStreamModeHandler::startStreamMode()
{
    KRARequestContext* context = getContext();
    return context ? context->startRawMode() : -1;
}

int KRARequestStreamModeHandler::endStreamMode()
{
    KRARequestContext* context = getContext();
    return context ? context->endRawMode() : -1;
}

int KRARequestStreamModeHandler::processRead()
{
    KRARequestContext* context = getContext();
    return context ? context->readData() : -1;
}
