// Message factories: the registry of message forms by name, the process-wide
// default form, and the entries through which every subsystem makes messages.
#pragma once

#include "common/Compiler.h"
#include "msg/KRAMessage.h"

#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>

class KRAMsgFactory;

// Form name -> factory, created by the first factory; byte-wise name order.
extern KRA_EXPORT std::map<std::string, KRAMsgFactory*>* MsgVocabulary;

class KRA_EXPORT KRAMsgFactory {
public:
    virtual ~KRAMsgFactory();
    // newMessage() filled with init(bytes, length); null when that fails.
    virtual KRAMessage* newMessage(char* bytes, int length);
    virtual int isMessageComplete(char* bytes, int length) = 0;
    virtual KRAMessage* newMessage() = 0;
    virtual bool isOfTheKind(char* bytes) = 0;
    virtual std::string messageType() = 0;
    virtual const std::type_info& messageTypeid() = 0;
    // True when the bytes can never become a complete message of the form.
    virtual bool isMessageBroken(char* bytes, int length);

    static KRAMessage* createNew();
    static KRAMessage* createNew(char* bytes, int length);
    static int setDefaultProtocol(const std::string& name);
    static int setDefaultProtocol(const std::type_info& type);
    static std::string kindOf(char* bytes);

protected:
    // Enters factory under name (replacing another) and makes it the default.
    static void registerForm(const std::string& name, KRAMsgFactory* factory);
};

namespace kramsg_detail {
template <class T, class = void>
struct HasBrokenTest : std::false_type {};
template <class T>
struct HasBrokenTest<T, std::void_t<decltype(T::isBroken(static_cast<char*>(nullptr), 0))>>
    : std::true_type {};
} // namespace kramsg_detail

// The factory of form T; each form's library defines one global instance.
template <class T>
class KRA_EXPORT KRAMessageFactory : public KRAMsgFactory {
public:
    KRAMessageFactory() { registerForm(T::MessageType, this); }
    ~KRAMessageFactory() override {}

    int isMessageComplete(char* bytes, int length) override { return T::isComplete(bytes, length); }
    KRAMessage* newMessage() override
    {
        T* message = new (std::nothrow) T();
        if (message && !message->isConstructed()) {
            delete message;
            return nullptr;
        }
        return message;
    }
    bool isOfTheKind(char* bytes) override { return T::isOfTheKind(bytes) != 0; }
    std::string messageType() override { return T::MessageType; }
    const std::type_info& messageTypeid() override { return typeid(T); }
    bool isMessageBroken(char* bytes, int length) override
    {
        if constexpr (kramsg_detail::HasBrokenTest<T>::value)
            return T::isBroken(bytes, length);
        else
            return KRAMsgFactory::isMessageBroken(bytes, length);
    }
    using KRAMsgFactory::newMessage;
};
