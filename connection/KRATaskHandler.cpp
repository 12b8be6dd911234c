/*
 * The default raw read takes no bytes and ends the read at once.
 */
#include "connection/KRATaskHandler.h"

bool KRATaskHandler::readFinished(char* data, int len, int* consumed)
{
    (void)data;
    (void)len;
    if (consumed)
        *consumed = 0;
    return true;
}
