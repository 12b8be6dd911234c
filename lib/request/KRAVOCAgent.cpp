/*
 * Installs a reply message as the vocabulary through the binary holder, and gives no cursor from
 * the loading form.
 */
#include "lib/request/KRAVOCAgent.h"

#include "lib/internal/BinaryForm.h"
#include "msg/KRAMessageIterator.h"

using kralib_clients::binaryHolderOf;

KRAVOCAgent::KRAVOCAgent()
{}

KRAVOCAgent::~KRAVOCAgent()
{}

int KRAVOCAgent::parseFromMessage(KRAMessageIterator* cursor)
{
    KRAMessage* message = cursor ? cursor->getMessage() : nullptr;
    if (!message)
        return -1;
    KRAMessage* held = binaryHolderOf(message);
    if (!held)
        return -1;
    reset(held);
    return 0;
}

KRAVOCIterator* KRAVOCAgent::newIteratorWithInit()
{
    return nullptr;
}

KRAVOCAgent* KRAVOCAgent::copy()
{
    // Returns this object itself after ConstRef::copy; no second vocabulary is built.
    ConstRef::copy();
    return this;
}
