// What a director decides about a message before routing it: how a client's
// message is stamped, which names only the agent itself may publish on, and
// which error a notification of an accesser becomes for the requester.
//
// For the project's own libraries only: never installed.
#pragma once

#include "msg/KRABinaryIterator.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class KRAMessage;
class KRAMessageIterator;

namespace kra_director {

// The subscription names the agent publishes on: configurations and the
// copies of operation reports that restricted clients are shown.
constexpr const char* kPublishedNames[] = {"kraconf_subscription", "compat_log_subscription"};

// A cursor on a message at its root, null only without memory. The binary
// form's lives in the holder: the router reads every message it passes, and
// a cursor from the heap cost about as much as those reads.
class MessageCursor {
public:
    explicit MessageCursor(KRAMessage* message);
    MessageCursor(const MessageCursor&) = delete;
    MessageCursor& operator=(const MessageCursor&) = delete;

    KRAMessageIterator* get() const { return m_cursor; }
    KRAMessageIterator* operator->() const { return m_cursor; }
    explicit operator bool() const { return m_cursor != nullptr; }
    void reset()
    {
        m_cursor = nullptr;
        m_binary.reset();
        m_other.reset();
    }

private:
    std::optional<KRABinaryIterator> m_binary;
    std::unique_ptr<KRAMessageIterator> m_other;
    KRAMessageIterator* m_cursor = nullptr;
};

// A client's message is its request, whatever it claims: its origin
// becomes the client's name, the request bit is set and the more-follows
// bit cleared. Through cursor on the message, left on the root.
void stampClient(KRAMessageIterator* cursor, const std::string& client);
// True, with *name the first one, when a target of the message under cursor
// is published; the cursor ends on the root.
bool namesPublished(KRAMessageIterator* cursor, std::string* name);

// Notification code to the runtime error a requester gets; the codes of
// the progress reports (3, 4) and unknown codes have none.
const std::map<int, int>& notificationCodes();

} // namespace kra_director
