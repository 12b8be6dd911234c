#include "lib/request/KRAVOCAgent.h"

#include "msg/KRABinary.h"
#include "msg/KRAMessageIterator.h"

#include <cstdlib>
#include <new>

namespace {

// A binary message with the same tree as message, through its text form.
KRAMessage* convertToBinary(KRAMessage* message)
{
    char* text = message->toText(nullptr, false, std::string());
    if (!text)
        return nullptr;
    KRABinary* binary = new (std::nothrow) KRABinary;
    if (binary && !binary->isConstructed()) {
        delete binary;
        binary = nullptr;
    }
    if (binary && binary->fromText(text, nullptr) != 0) {
        binary->destroy();
        binary = nullptr;
    }
    free(text);
    return binary;
}

// A holder of the message's tree in the binary form: a shared copy of a
// binary message, a converted one otherwise.
KRAMessage* binaryHolderOf(KRAMessage* message)
{
    if (dynamic_cast<KRABinary*>(message))
        return message->copy(false);
    return convertToBinary(message);
}

} // namespace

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
    ConstRef::copy();
    return this;
}
