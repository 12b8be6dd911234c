#include "runtime/internal/RemoteRewrite.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <vector>

namespace {

bool exists(KRAMessageIterator* cursor, const std::string& path)
{
    cursor->seekRoot();
    bool found = cursor->seek(path) == 0;
    cursor->seekRoot();
    return found;
}

// Removes the first element at path below the root; false when none.
bool removeFirst(KRAMessageIterator* cursor, const std::string& path)
{
    cursor->seekRoot();
    bool removed = cursor->seek(path) == 0 && cursor->deleteFromChild() == 0;
    cursor->seekRoot();
    return removed;
}

std::vector<std::string> dstTargets(KRAMessageIterator* cursor)
{
    std::vector<std::string> targets;
    cursor->seekRoot();
    if (cursor->seek("dst") == 0 && cursor->firstChild("target") == 0) {
        do {
            std::string text;
            cursor->getValue(&text, "");
            targets.push_back(text);
        } while (cursor->nextSibling("target") == 0);
    }
    cursor->seekRoot();
    return targets;
}

void appendRootTarget(KRAMessageIterator* cursor, const std::string& text)
{
    cursor->seekRoot();
    if (cursor->newChild("target", "") == 0)
        cursor->putValue(text, "");
    cursor->seekRoot();
}

// Writes name below the root's first parent element, made when create is
// set; false when there is no such parent. A path write reaches one level.
bool putBelow(KRAMessageIterator* cursor, const char* parent, const char* name,
              const std::string& text, bool create)
{
    cursor->seekRoot();
    bool there = cursor->seek(parent) == 0;
    if (!there && create) {
        there = cursor->newChild(parent, "") == 0;
    }
    if (there)
        cursor->putValue(text, name);
    cursor->seekRoot();
    return there;
}

// A packet from the other node that cannot take this node's routing would
// be routed by what the other node wrote: it goes no further.
bool refused(const std::string& id, const char* element)
{
    debug(KRA_LOG_ERROR, "%s: dropping a packet whose %s cannot be set\n", id.c_str(), element);
    return false;
}

} // namespace

namespace kra_remote {

bool rewriteOutbound(KRAMessage* message, const std::string& nodeID)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return false;
    std::string origin = message->getOrigin();
    if (putBelow(cursor.get(), "src", "target", origin, false))
        putBelow(cursor.get(), "src", "host", nodeID, false);
    if (!exists(cursor.get(), "dst")) {
        removeFirst(cursor.get(), "target");
        return true;
    }
    if (!exists(cursor.get(), "dst/host")) {
        std::vector<std::string> targets = dstTargets(cursor.get());
        removeFirst(cursor.get(), "target");
        for (const std::string& target : targets)
            appendRootTarget(cursor.get(), target);
        return true;
    }
    removeFirst(cursor.get(), "dst/host");
    return !exists(cursor.get(), "dst/host");
}

bool rewriteInbound(KRAMessage* message, const std::string& id, const Requester& requester)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return false;
    if (!requester.origin.empty()) {
        std::string target = message->getTarget();
        if (target == "agent")
            return false;
        putBelow(cursor.get(), "dst", "target", target, true);
        if (!requester.index.empty())
            putBelow(cursor.get(), "dst", "index", requester.index, false);
        if (message->setTarget(requester.origin) != 0)
            return refused(id, "target");
    } else {
        std::string target;
        cursor->seekRoot();
        if (cursor->getValue(&target, "dst/target") == 0 && message->setTarget(target) != 0)
            return refused(id, "target");
    }
    // src/target names the sender on its own node.
    putBelow(cursor.get(), "src", "target", message->getOrigin(), false);
    if (message->setOrigin(id) != 0 || message->getOrigin() != id)
        return refused(id, "origin");
    return true;
}

// ---- exclusive pipes

bool rewriteExclusiveOutbound(KRAMessage* message, const std::string& connectionID)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return false;
    std::string target = message->getTarget();
    if (message->setTarget(connectionID) != 0 || message->getTarget() != connectionID)
        return false;
    if (!target.empty())
        putBelow(cursor.get(), "dst", "target", target, true);
    // A dst may name several hosts; none of them may stay.
    while (removeFirst(cursor.get(), "dst/host")) {
    }
    return true;
}

int rewriteExclusiveInbound(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor || !exists(cursor.get(), "dst"))
        return 0;
    std::vector<std::string> targets = dstTargets(cursor.get());
    // Every root target goes: the link's own name names nobody here.
    while (removeFirst(cursor.get(), "target")) {
    }
    for (const std::string& target : targets)
        appendRootTarget(cursor.get(), target);
    return int(targets.size());
}

// ---- end of exclusive pipes

} // namespace kra_remote
