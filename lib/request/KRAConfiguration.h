// The agent configuration held as one message: loaded from a file, taken
// from a get_configuration reply, or replaced whenever the director
// publishes a new one on "kraconf_subscription". Readers and editors work
// through cursors on private copies (getIterator), so they never share
// message state with the subscription.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAConfigUpdateHandler.h"
#include "lib/request/KRASubscriber.h"

#include <mutex>
#include <string>

class KRAConfigurationIterator;
class KRAHWNodeGeneric;
class KRAMessage;
class KRAMessageIterator;

class KRA_EXPORT KRAConfiguration : public KRASubscriber<KRAConfigUpdateHandler> {
public:
    // Takes message over (null: no configuration held). The subscription is
    // closed until init().
    explicit KRAConfiguration(KRAMessage* message);

    // Opens the subscription on node's connection; the result of subscribe.
    int init(KRAHWNodeGeneric* node);

    // Fills a new message from the text file. -1 keeps the configuration
    // held; on success the new one replaces it.
    int readFromFile(const std::string& path);
    // -1 when no configuration is held.
    int saveToFile(const std::string& path);
    // The whole message the cursor stands in becomes the configuration; the
    // one held before is dropped whatever happens. 0, or -1 (none held then).
    int parseFromMessage(KRAMessageIterator* cursor);
    // Appends the configuration's data element with all its sections under
    // the destination cursor's element; -1 when none is held.
    int saveToMessage(KRAMessageIterator* destination);
    // A new cursor on a private copy, owned by the caller; null when no
    // configuration is held.
    KRAConfigurationIterator* getIterator();

    // A published configuration: held in place of the old one, and every
    // listener is told. One carrying an origin came from a client, not from
    // the director: it is dropped with a warning.
    int handle(KRAMessage* message) override;

    KRAConfiguration* copy()
    {
        ConstRef::copy();
        return this;
    }

protected:
    ~KRAConfiguration() override;

private:
    friend class KRAConfigurationIterator;

    // Replaces the held message (may be null) and destroys the old one.
    void hold(KRAMessage* message);
    // A new reference to the held message, or null.
    KRAMessage* held();

    std::mutex m_lock; // m_message: replaced on the loop thread, read by owners
    KRAMessage* m_message;
};
