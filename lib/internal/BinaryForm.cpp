/*
 * Moves message trees between the binary form and the process default form. A message already in
 * the target form is shared by copy; any other is passed through its text form into a newly made
 * target.
 */
#include "lib/internal/BinaryForm.h"

#include "msg/KRABinary.h"
#include "msg/KRAMsgFactory.h"

#include "common/AutoDestroy.h"

#include <cstdlib>
#include <new>
#include <string>

namespace kralib_clients {

namespace {

// Fills target from source's text form; target is released on failure.
KRAMessage* filledFromText(KRAMessage* target, KRAMessage* source)
{
    // A null target (no memory) skips the conversion and yields null.
    char* text = target ? source->toText(nullptr, false, std::string()) : nullptr;
    if (!text || target->fromText(text, nullptr) != 0) {
        if (target)
            target->destroy();
        target = nullptr;
    }
    // free on a null text does nothing, so every path can reach it.
    free(text);
    return target;
}

} // namespace

bool isBinaryForm(KRAMessage* message)
{
    return dynamic_cast<KRABinary*>(message) != nullptr;
}

KRAMessage* newBinaryMessage()
{
    KRABinary* binary = new (std::nothrow) KRABinary;
    // A KRABinary whose construction did not complete is deleted and reported as null.
    if (binary && !binary->isConstructed()) {
        delete binary;
        binary = nullptr;
    }
    return binary;
}

KRAMessage* binaryHolderOf(KRAMessage* message)
{
    if (isBinaryForm(message))
        return message->copy(false);
    return filledFromText(newBinaryMessage(), message);
}

KRAMessage* defaultFormOf(KRAMessage* binary)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    // When the default factory already makes binary messages, the new empty one is dropped and
    // binary itself is shared.
    if (isBinaryForm(message)) {
        message->destroy();
        return binary->copy(false);
    }
    return filledFromText(message, binary);
}

} // namespace kralib_clients
