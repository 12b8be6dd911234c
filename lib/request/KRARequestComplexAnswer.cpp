/*
 * Default raw hooks: a raw write end passes, a raw read breaks.
 */
#include "lib/request/KRARequestComplexAnswer.h"

int KRARequestComplexAnswer::writeFinished(KRARequestContext*)
{
    return 0;
}

int KRARequestComplexAnswer::readFinished(KRARequestContext*, char*, int, int*)
{
    return -1;
}
