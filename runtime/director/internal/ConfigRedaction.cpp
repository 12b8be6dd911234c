/*
 * Builds copies of a configuration message that the caller owns. privateCopy gives the copy its
 * own tree and strips every auth element and the authorization. wholeCopy then grants auth VE 0,
 * while redactedCopy removes the distribution section and every element kra_dump::isSecret flags,
 * and adds the mark that isRedacted looks for. Any failed step destroys the copy and returns null,
 * so a partly redacted copy is never handed out.
 */
#include "runtime/director/internal/ConfigRedaction.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/internal/PacketDump.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace kra_config {

namespace {

// A copy whose tree is its own, without the auth the source carried.
KRAMessage* privateCopy(KRAMessage* configuration)
{
    KRAMessage* copy = configuration ? configuration->copy(true) : nullptr;
    if (!copy)
        return nullptr;
    // hardcopy comes first, so removing children below edits the copy's own tree and not one
    // shared with the source.
    KRAMessageIteratorPtr root(copy->hardcopy() == 0 ? copy->newIterator() : nullptr);
    if (!root || root->seekRoot() != 0) {
        root.reset();
        copy->destroy();
        return nullptr;
    }
    kra_connection::removeChildren(root.get(), "auth");
    copy->authorization.reset();
    return copy;
}

// Removes every secret element below the cursor's element, where the cursor
// ends again. A deletion leaves the cursor on the parent, so the scan of the
// siblings starts over: configurations hold few secrets.
bool dropSecrets(KRAMessageIterator* cursor, std::vector<std::string>* path)
{
    // An element without children has nothing to remove; this reports success with the cursor
    // unmoved.
    if (cursor->firstChild() != 0)
        return true;
    for (;;) {
        // path names the elements from "packet" down to the current child, for example
        // {"packet","data","global"}, which is what isSecret judges.
        path->push_back(cursor->curName());
        const bool secret = kra_dump::isSecret(*path);
        // A secret element is not descended into, because it is deleted whole.
        const bool below = secret || dropSecrets(cursor, path);
        path->pop_back();
        // On failure the cursor is left wherever it is; redactedCopy then destroys the copy.
        if (!below)
            return false;
        if (secret) {
            // The deletion leaves the cursor on the parent, so the scan restarts from the first
            // remaining child. If none remains, the cursor is already back on the parent.
            if (cursor->deleteFromChild() != 0)
                return false;
            if (cursor->firstChild() != 0)
                return true;
            continue;
        }
        // After the last sibling, seekUp returns the cursor to the element the call started on, as
        // the caller expects.
        if (cursor->nextSibling() != 0)
            return cursor->seekUp() == 0;
    }
}

// Makes each element of path below the cursor's one when missing.
bool reach(KRAMessageIterator* cursor, std::initializer_list<const char*> path)
{
    for (const char* step : path) {
        // Each step is first looked up and is created with an empty value only when the lookup
        // fails.
        if (cursor->seek(step) != 0 && cursor->newChild(step, "") != 0)
            return false;
    }
    return true;
}

} // namespace

KRAMessage* wholeCopy(KRAMessage* configuration)
{
    KRAMessage* copy = privateCopy(configuration);
    if (copy)
        copy->authorization.addVE(0);
    return copy;
}

KRAMessage* redactedCopy(KRAMessage* configuration)
{
    KRAMessage* copy = privateCopy(configuration);
    if (!copy)
        return nullptr;
    bool done = false;
    {
        KRAMessageIteratorPtr cursor(copy->newIterator());
        if (cursor && cursor->seek("/data/system/configuration") == 0)
            kra_connection::removeChildren(cursor.get(), "distribution");
        std::vector<std::string> path{"packet"};
        // The steps are chained with && so the first failure leaves done false. Secrets are
        // dropped before the mark is added, and the mark is created only when absent.
        done = cursor && cursor->seekRoot() == 0 && dropSecrets(cursor.get(), &path) &&
               cursor->seekRoot() == 0 && reach(cursor.get(), {"data", "global", "configuration"}) &&
               (cursor->seekPresence(kRedactedMark) == 0 || cursor->newChild(kRedactedMark, "") == 0);
    }
    // The copy is destroyed so that a copy which may still hold a secret is never returned.
    if (!done) {
        copy->destroy();
        return nullptr;
    }
    return copy;
}

bool isRedacted(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message ? message->newIterator() : nullptr);
    // The mark counts only under /data/global/configuration; one anywhere else is ignored.
    return cursor && cursor->seek("/data/global/configuration") == 0 &&
           cursor->seekPresence(kRedactedMark) == 0;
}

bool targets(KRAMessage* message, const std::string& name)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor || cursor->firstChild("target") != 0)
        return false;
    do {
        std::string value;
        // The match is exact: only a target element whose value is exactly name counts.
        if (cursor->getValue(&value, "") == 0 && value == name)
            return true;
    } while (cursor->nextSibling("target") == 0);
    return false;
}

} // namespace kra_config
