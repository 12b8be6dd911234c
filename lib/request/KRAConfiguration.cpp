/*
 * Keeps one configuration message behind m_lock. hold swaps a new message in, from handle on the
 * loop thread or from the file and message loaders, and held hands out detached copies for saving
 * and for iterators. getIterator wraps such a copy in a fresh, never-subscribed KRAConfiguration
 * owned by the iterator, so edits through it never reach the held message. Published
 * configurations reach handle only after init has subscribed.
 */
#include "lib/request/KRAConfiguration.h"

#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdlib>
#include <memory>

namespace {

const char kSubscriptionName[] = "kraconf_subscription";

// A copy of message that shares nothing with it. Copies of one message
// share a plain counter, so a copy handed to another thread (a cursor's
// private copy, the configuration taken from a reply on the loop thread)
// must stand on its own; null on failure.
KRAMessage* detachedCopy(KRAMessage* message)
{
    KRAMessage* copy = message->copy(false);
    // A copy that cannot be made independent would still share the counter, so it is discarded.
    if (copy && copy->hardcopy() != 0) {
        copy->destroy();
        copy = nullptr;
    }
    return copy;
}

} // namespace

KRAConfiguration::KRAConfiguration(KRAMessage* message)
    : KRASubscriber<KRAConfigUpdateHandler>(kSubscriptionName, nullptr), m_message(message)
{}

KRAConfiguration::~KRAConfiguration()
{
    if (m_message)
        m_message->destroy();
}

int KRAConfiguration::init(KRAHWNodeGeneric* node)
{
    setNode(node);
    return subscribe(nullptr);
}

void KRAConfiguration::hold(KRAMessage* message)
{
    KRAMessage* old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_message;
        m_message = message;
    }
    // The old message is destroyed after the lock is released, so only the pointer swap is
    // serialised.
    if (old)
        old->destroy();
}

KRAMessage* KRAConfiguration::held()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Copying under the lock keeps a concurrent hold from destroying the message mid-copy.
    return m_message ? detachedCopy(m_message) : nullptr;
}

int KRAConfiguration::readFromFile(const std::string& path)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return -1;
    if (message->fromTextFile(path) != 0) {
        message->destroy();
        return -1;
    }
    hold(message);
    return 0;
}

int KRAConfiguration::saveToFile(const std::string& path)
{
    auto_destroy<KRAMessage> message(held());
    return message.get() ? message->toTextFile(path) : -1;
}

int KRAConfiguration::parseFromMessage(KRAMessageIterator* cursor)
{
    KRAMessage* source = cursor ? cursor->getMessage() : nullptr;
    KRAMessage* message = source ? detachedCopy(source) : nullptr;
    hold(message);
    return message ? 0 : -1;
}

int KRAConfiguration::saveToMessage(KRAMessageIterator* destination)
{
    auto_destroy<KRAMessage> message(held());
    if (!message.get())
        return -1;
    KRAMessageIteratorPtr cursor(message->newIterator());
    char* bytes = nullptr;
    int length = 0;
    // Only /data travels: it is decoded to bytes from the private copy and encoded as a new child
    // of destination, and the buffer is released with free.
    if (!cursor || cursor->seek("/data") != 0 || cursor->decodeFromChild(&bytes, &length) != 0)
        return -1;
    int result = destination->encodeToChild(bytes, length);
    free(bytes);
    return result;
}

KRAConfigurationIterator* KRAConfiguration::getIterator()
{
    KRAMessage* message = held();
    if (!message)
        return nullptr;
    // The new configuration is never passed to init, so it receives no publications; the iterator
    // releases it.
    return new KRAConfigurationIterator(new KRAConfiguration(message));
}

int KRAConfiguration::handle(KRAMessage* message)
{
    if (!message->getOrigin().empty()) {
        debug(KRA_LOG_WARNING,
              "configuration published by \"%s\" ignored: only the director "
              "publishes the agent configuration",
              message->getOrigin().c_str());
        message->destroy();
        return 0;
    }
    hold(message);
    // One cursor is built after hold, handed to each listener in turn, and deleted once they
    // return.
    std::unique_ptr<KRAConfigurationIterator> cursor(getIterator());
    if (!cursor)
        return 0; // no memory for the listeners' copy
    notifyListeners([&cursor](KRAConfigUpdateHandler* listener) {
        listener->handleConfigUpdate(cursor.get());
    });
    return 0;
}
