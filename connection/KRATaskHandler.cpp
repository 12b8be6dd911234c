#include "connection/KRATaskHandler.h"

bool KRATaskHandler::readFinished(char* data, int len, int* consumed)
{
    (void)data;
    (void)len;
    if (consumed)
        *consumed = 0;
    return true;
}

char* KRATaskHandler::rawReadTarget(int* room)
{
    if (room)
        *room = 0;
    return nullptr;
}

bool KRATaskHandler::rawReadStored(int n)
{
    (void)n;
    return true;
}
