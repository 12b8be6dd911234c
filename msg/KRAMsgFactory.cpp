/*
 * Keeps the process-wide registry of message forms and the default factory. Each registerForm call
 * creates the map on first use, stores the factory under its name and makes it the default, so the
 * last registered form stays the default until setDefaultProtocol picks another by name or type.
 * createNew builds through the default and gives null before any registration; kindOf asks each
 * form in name order.
 */
#include "msg/KRAMsgFactory.h"

std::map<std::string, KRAMsgFactory*>* MsgVocabulary = nullptr;

KRAMsgFactory::~KRAMsgFactory()
{}

KRAMessage* KRAMsgFactory::newMessage(char* bytes, int length)
{
    KRAMessage* message = newMessage();
    // A non-zero init result means failure: the message is released through destroy() and null is
    // returned.
    if (message && message->init(bytes, length) != 0) {
        message->destroy();
        return nullptr;
    }
    return message;
}

bool KRAMsgFactory::isMessageBroken(char*, int)
{
    return false;
}

void KRAMsgFactory::registerForm(const std::string& name, KRAMsgFactory* factory)
{
    if (!MsgVocabulary)
        MsgVocabulary = new std::map<std::string, KRAMsgFactory*>;
    (*MsgVocabulary)[name] = factory;
    KRAMessage::Factory = factory;
}

KRAMessage* KRAMsgFactory::createNew()
{
    return KRAMessage::Factory ? KRAMessage::Factory->newMessage() : nullptr;
}

KRAMessage* KRAMsgFactory::createNew(char* bytes, int length)
{
    return KRAMessage::Factory ? KRAMessage::Factory->newMessage(bytes, length) : nullptr;
}

int KRAMsgFactory::setDefaultProtocol(const std::string& name)
{
    if (!MsgVocabulary)
        return -1;
    auto found = MsgVocabulary->find(name);
    if (found == MsgVocabulary->end())
        return -1;
    KRAMessage::Factory = found->second;
    return 0;
}

int KRAMsgFactory::setDefaultProtocol(const std::type_info& type)
{
    if (!MsgVocabulary)
        return -1;
    for (auto& entry : *MsgVocabulary) {
        if (entry.second->messageTypeid() == type)
            return setDefaultProtocol(entry.second->messageType());
    }
    return -1;
}

std::string KRAMsgFactory::kindOf(char* bytes)
{
    if (MsgVocabulary) {
        for (auto& entry : *MsgVocabulary) {
            // The first form in byte-wise name order that claims the bytes wins.
            if (entry.second->isOfTheKind(bytes))
                return entry.first;
        }
    }
    return "KRAMessage";
}
