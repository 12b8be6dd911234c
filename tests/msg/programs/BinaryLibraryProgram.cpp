// A program linked against libkrabinary, or linked against libkramsg and
// loading libkrabinary later (the path given as argument): both libraries
// build their own dictionary and factory, messages work through whichever
// factory is the default, and the process exits cleanly.
#include "msg/KRABinary.h"
#include "msg/KRABinaryIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/dictionary/ProtocolDictionary.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <typeinfo>

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            return 1;                                                         \
        }                                                                     \
    } while (0)

int main(int argc, char** argv)
{
    // Form libraries stay loaded: the registry keeps their factories.
    CHECK(argc < 2 || dlopen(argv[1], RTLD_NOW | RTLD_NODELETE));
    CHECK(TextIDMap.find("packet") != TextIDMap.end());
    CHECK(MsgVocabulary && MsgVocabulary->count("KRABinary") == 1);
    CHECK(KRAMsgFactory::setDefaultProtocol(typeid(KRABinary)) == 0);
    CHECK(KRAMessage::initialize() == 1);

    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    CHECK(message.get() && message->messageType() == "KRABinary");
    CHECK(message->create("packet") == 0);
    CHECK(message->setTimeout(30) == 0);
    KRAMessageIteratorPtr it(message->newIterator());
    CHECK(it->putValue(std::string("krclient1"), "origin") == 0);
    CHECK(it->newChild("data", "") == 0);

    char* bytes = nullptr;
    int size = 0;
    CHECK(message->decode(&bytes, &size) == 0);
    CHECK(KRAMessage::isComplete(bytes, size) == size);
    auto_destroy<KRAMessage> received(KRAMsgFactory::createNew(bytes, size));
    free(bytes);
    CHECK(received.get() && received->getOrigin() == "krclient1");
    int timeout = 0;
    CHECK(received->getTimeout(&timeout) == 0 && timeout == 30);

    auto_destroy<KRAMessage> reply(received->genReply("vem"));
    CHECK(reply.get() && reply->getTarget() == "krclient1");
    return 0;
}
