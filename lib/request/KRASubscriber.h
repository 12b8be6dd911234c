// Named subscriptions kept open on a node's shared asynchronous connection:
// a director publishes messages to a name, and the subscriber hands what
// arrives, through the deriving class, to its listeners of type H (a request
// handler: it is told handleStart when registered, and handleDisconnect then
// handleFinish when the subscription ends under it).
//
// The owner registers and unregisters listeners on its thread while the
// loop thread of the node's pipes delivers messages and aborts: the names,
// the listener set and the connection pointer are guarded by a lock of the
// subscriber's own. No callback (of a listener or of the connection) is made
// under that lock; each one works on what was taken under it. An abort
// waits for a delivery to a listener it takes that runs on another thread,
// so that listener hears nothing after its finish.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequestHandler.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

template <class H>
class KRA_EXPORT KRASubscriber : public KRATaskHandler {
public:
    // Null name or node: none yet.
    KRASubscriber(const char* name, KRANodeGeneric* node) : m_node(node), m_connection(nullptr)
    {
        if (name)
            m_names.push_back(name);
    }

    // Closes the subscriptions without telling any listener.
    ~KRASubscriber() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_listeners.clear();
        }
        destroyConnection();
    }

    KRASubscriber(const KRASubscriber&) = delete;
    KRASubscriber& operator=(const KRASubscriber&) = delete;

    // A published message for one of the names; the deriving class owns it.
    int handle(KRAMessage* message) override = 0;

    // The connection dropped this subscriber, or stop(): every listener is
    // told once, lowest pointer first (one removed by an earlier callback is
    // not, one added by a callback is), then the subscriptions close.
    int abort(int) override
    {
        for (;;) {
            H* listener;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                if (m_listeners.empty())
                    break;
                listener = *m_listeners.begin();
                m_listeners.erase(m_listeners.begin());
                awaitDelivery(guard, listener);
            }
            KRARequestHandler* handler = listener;
            handler->handleDisconnect();
            handler->handleFinish();
        }
        destroyConnection();
        return 0;
    }

    // A name added while the subscriptions are open is subscribed only when
    // they are next opened.
    void setSubscriptionString(const char* name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_names.push_back(name);
    }

    // The node whose shared connection carries the subscriptions; an open
    // connection is left as it is.
    void setNode(KRANodeGeneric* node)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_node = node;
    }

    // Opens the subscriptions when needed, then tells the listener
    // handleStart and registers it (null: only opens). 0, or -1 when they
    // cannot be opened (nothing registered then).
    int subscribe(H* listener)
    {
        if (createConnection() != 0)
            return -1;
        if (!listener)
            return 0;
        static_cast<KRARequestHandler*>(listener)->handleStart();
        std::lock_guard<std::mutex> guard(m_lock);
        m_listeners.insert(listener);
        return 0;
    }

    // Forgets the listener without a callback; the subscriptions stay open
    // even when no listener is left. Always 0.
    int unsubscribe(H* listener)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_listeners.erase(listener);
        return 0;
    }

    int stop() { return abort(0); }

    // Subscribes every name, in the order added, on the node's shared
    // connection. 0 when open already; -1 without a node or connection, or
    // when a name is refused (the connection stays: the names after it are
    // subscribed only once the subscriptions are closed and opened again).
    // The lock is held throughout, so two owners never open twice; the
    // connection makes no callback while subscribing.
    int createConnection()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connection)
            return 0;
        if (!m_node)
            return -1;
        m_connection = m_node->getAsyncConnection(false);
        if (!m_connection)
            return -1;
        for (const std::string& name : m_names) {
            if (m_connection->subscribe(name, this) != 0)
                return -1;
        }
        return 0;
    }

    // Unsubscribes every name and deletes the connection; 0. The connection
    // aborts this subscriber as it drops it, which finds nothing left to do.
    int destroyConnection()
    {
        KRAAsyncConnection* connection;
        std::vector<std::string> names;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            connection = m_connection;
            m_connection = nullptr;
            names = m_names;
        }
        if (!connection)
            return 0;
        for (const std::string& name : names)
            connection->unsubscribe(name, this);
        delete connection;
        return 0;
    }

protected:
    // Calls notify once for every listener registered now, lowest pointer
    // first; a listener unregistered by an earlier call is skipped, and one
    // registered meanwhile is not called.
    template <class Notify>
    void notifyListeners(Notify notify)
    {
        std::set<H*> pending;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            pending = m_listeners;
        }
        for (;;) {
            // The lowest listener both registered and still to be told:
            // usually the first of pending, so each step is short.
            H* next = nullptr;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (H* listener : pending) {
                    if (m_listeners.count(listener)) {
                        next = listener;
                        // Marked in the same step that found it registered,
                        // so an abort either comes first or waits.
                        m_delivering.emplace_back(next, std::this_thread::get_id());
                        break;
                    }
                }
            }
            if (!next)
                return;
            pending.erase(next);
            Delivery delivery(this, next);
            notify(next);
        }
    }

private:
    // Ends the mark of a delivery to one listener, made by notifyListeners,
    // when the delivery returns.
    class Delivery {
    public:
        Delivery(KRASubscriber* owner, H* listener) : m_owner(owner), m_listener(listener) {}
        ~Delivery()
        {
            {
                std::lock_guard<std::mutex> guard(m_owner->m_lock);
                auto& running = m_owner->m_delivering;
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if (it->first == m_listener && it->second == std::this_thread::get_id()) {
                        running.erase(it);
                        break;
                    }
                }
            }
            m_owner->m_delivered.notify_all();
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

    private:
        KRASubscriber* m_owner;
        H* m_listener;
    };

    // Returns, with guard's lock held again, once no other thread delivers to
    // listener. A listener's own callback that aborts must not wait for itself.
    void awaitDelivery(std::unique_lock<std::mutex>& guard, H* listener)
    {
        const std::thread::id self = std::this_thread::get_id();
        m_delivered.wait(guard, [&] {
            for (const auto& running : m_delivering) {
                if (running.first == listener && running.second != self)
                    return false;
            }
            return true;
        });
    }

    std::mutex m_lock; // the four fields below
    std::vector<std::string> m_names;
    KRANodeGeneric* m_node; // not a counted reference
    std::set<H*> m_listeners;
    KRAAsyncConnection* m_connection; // owned; null while closed
    // Deliveries running now: the listener and the thread telling it.
    std::vector<std::pair<H*, std::thread::id>> m_delivering;
    std::condition_variable m_delivered;
};
