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
#include <string_view>
#include <vector>

class KRAMessage;
class KRAMessageIterator;

namespace kra_director {

// The subscription names the agent publishes on: configurations and the
// copies of operation reports that restricted clients are shown.
constexpr std::string_view kPublishedNames[] = {"kraconf_subscription", "compat_log_subscription"};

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
    // KRABinaryIterator's firstChildOf and nextSiblingOf; -1 on forms
    // without element numbers, whose cursors find nothing by number.
    template <size_t N>
    int firstChildOf(const int (&ids)[N])
    {
        return m_binary ? m_binary->firstChildOf(ids, int(N)) : -1;
    }
    template <size_t N>
    int nextSiblingOf(const int (&ids)[N])
    {
        return m_binary ? m_binary->nextSiblingOf(ids, int(N)) : -1;
    }
    // KRABinaryIterator's holdsValue; false on other forms, which then
    // write as always.
    template <class Value>
    bool holdsValue(const Value& value)
    {
        return m_binary && m_binary->holdsValue(value);
    }
    void reset()
    {
        m_cursor = nullptr;
        m_binary.reset();
        m_other.reset();
    }

private:
    std::optional<KRABinaryIterator> m_binary;
    KRAMessageIteratorPtr m_other;
    KRAMessageIterator* m_cursor = nullptr;
};

// What admission and routing read at a message's top level, gathered in
// one walk over the root's children: each lookup by number walks them from
// the start again, and the router passes every message.
struct TopLevel {
    // The targets' values in order ("" for one without a text): the first
    // in place, since nearly every message names one.
    class Targets {
    public:
        std::string& add() { return m_count++ == 0 ? m_first : m_more.emplace_back(); }
        size_t size() const { return m_count; }
        bool empty() const { return m_count == 0; }
        const std::string& operator[](size_t n) const { return n == 0 ? m_first : m_more[n - 1]; }

    private:
        size_t m_count = 0;
        std::string m_first;
        std::vector<std::string> m_more;
    };

    Targets targets;
    bool src = false;     // a route stamp is there already
    bool dstHost = false; // the first destination names a node
    std::string dstNode;  // that node
};

// Walks the message under cursor once into *top. With client, the message
// is stamped as that client's request on the way, whatever it claims: its
// origin becomes the client's name, the request bit is set and the
// more-follows bit cleared (the first of each; missing ones are added at
// the end). The cursor ends on the root.
void readTopLevel(MessageCursor& cursor, const std::string* client, TopLevel* top);
// The first target of top that only the agent itself may publish on; empty
// when there is none.
std::string_view publishedTarget(const TopLevel& top);

// Notification code to the runtime error a requester gets; the codes of
// the progress reports (3, 4) and unknown codes have none.
const std::map<int, int>& notificationCodes();

} // namespace kra_director
