// Fuzzes the SOAP request side: envelope parsing and the conversion of a
// request into a message, and for requests that convert, the way back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRASoapConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (KRASoapEnvelope* envelope = KRASoapEnvelope::fromText(text.c_str())) {
        free(envelope->toText());
        delete envelope;
    }

    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    if (!message.get())
        return 0;
    KRASoapConverter converter;
    if (converter.soapToKramsg(text.c_str(), message.get()) != 0) {
        if (KRASoapFault* fault = converter.getFault())
            free(fault->toText());
        return 0;
    }
    free(message->toText(nullptr, false, ""));

    KRASoapEnvelope* reply = nullptr;
    if (converter.kramsgToSoap(message.get(), converter.getSoapVersion(), reply) == 0 && reply) {
        free(reply->toText());
        delete reply;
    }
    return 0;
}
