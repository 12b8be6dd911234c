#include "lib/request/KRANodeInitRequestContext.h"

KRANodeInitRequestContext::KRANodeInitRequestContext(KRARequestHandler* initHandler)
{
    setMainHandler(initHandler);
}

// Cleared before the base ends the context, which would finish the handler.
KRANodeInitRequestContext::~KRANodeInitRequestContext()
{
    setMainHandler(nullptr);
}
