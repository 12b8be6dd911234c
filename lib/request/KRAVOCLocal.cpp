#include "lib/request/KRAVOCLocal.h"

#include "common/AgentPaths.h"
#include "lib/request/KRAVOCIterator.h"
#include "msg/KRABinary.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char* const kProcessVocabularyFile = "kragent.voc.linux";

// A new empty binary message filled from the text-form file; null when the
// file cannot be read or parsed, or memory runs out. The binary form is
// chosen explicitly: the vocabulary cursor walks nothing else, and the
// default form is XML in a process that loaded the XML library.
KRAMessage* loadBinaryFile(const std::string& path)
{
    KRABinary* message = new (std::nothrow) KRABinary;
    if (!message)
        return nullptr;
    if (!message->isConstructed()) {
        delete message;
        return nullptr;
    }
    if (message->fromTextFile(path) != 0) {
        message->destroy();
        return nullptr;
    }
    return message;
}

void destroyMessage(KRAMessage* message)
{
    if (message)
        message->destroy();
}

} // namespace

KRAVOCLocal::KRAVOCLocal() : m_message(nullptr)
{}

KRAVOCLocal::~KRAVOCLocal()
{
    destroyMessage(m_message);
}

KRAMessage* KRAVOCLocal::swapMessage(KRAMessage* message, bool onlyIfEmpty)
{
    KRALockGuard guard(m_messageLock);
    if (onlyIfEmpty && m_message)
        return message;
    KRAMessage* old = m_message;
    m_message = message;
    return old;
}

bool KRAVOCLocal::holdsMessage() const
{
    KRALockGuard guard(m_messageLock);
    return m_message != nullptr;
}

void KRAVOCLocal::reset(KRAMessage* message)
{
    destroyMessage(swapMessage(message, false));
}

int KRAVOCLocal::readFromFile(const std::string& path)
{
    KRAMessage* message = loadBinaryFile(path);
    if (!message)
        return -1;
    reset(message);
    return 0;
}

int KRAVOCLocal::saveToFile(const std::string& path)
{
    KRALockGuard guard(m_messageLock);
    if (!m_message)
        return -1;
    return m_message->toTextFile(path);
}

int KRAVOCLocal::saveToStream(std::ostream& out)
{
    char* text = nullptr;
    {
        KRALockGuard guard(m_messageLock);
        if (!m_message)
            return -1;
        text = m_message->toText(nullptr, false, std::string());
    }
    if (!text)
        return -1;
    out.write(text, static_cast<std::streamsize>(strlen(text)));
    free(text);
    return out.good() ? 0 : -1;
}

KRAVOCIterator* KRAVOCLocal::newIterator() const
{
    KRALockGuard guard(m_messageLock);
    if (!m_message)
        return nullptr;
    return new (std::nothrow) KRAVOCIterator(m_message, nullptr);
}

KRAVOCIterator* KRAVOCLocal::newIteratorWithInit()
{
    if (!holdsMessage()) {
        // The file is read outside the lock; a message that another thread
        // installed meanwhile is kept and the one read here dropped, so an
        // open cursor never loses its message to a concurrent load.
        KRAMessage* message = loadBinaryFile(getAgentEtcPath(kProcessVocabularyFile));
        if (!message)
            return nullptr;
        destroyMessage(swapMessage(message, true));
    }
    return newIterator();
}
