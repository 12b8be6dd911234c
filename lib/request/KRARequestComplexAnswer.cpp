#include "lib/request/KRARequestComplexAnswer.h"

int KRARequestComplexAnswer::writeFinished(KRARequestContext*)
{
    return 0;
}

int KRARequestComplexAnswer::readFinished(KRARequestContext*, char*, int, int*)
{
    return -1;
}

char* KRARequestComplexAnswer::rawReadTarget(KRARequestContext*, int* room)
{
    *room = 0;
    return nullptr;
}

int KRARequestComplexAnswer::rawReadStored(KRARequestContext*, int)
{
    return -1;
}
