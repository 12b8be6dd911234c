#include "runtime/internal/PacketDump.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kra_dump {

namespace {

const char* const kSecretNames[] = {
    "password", "admin_password", "approve_password", "password_crypted", "userpasswd",
    "ticket",   "session",        "ssh_key",          "ssh_key2",         "key",
    "key2",
};

const char kHidden[] = "***";

bool isSecretName(const std::string& name)
{
    for (const char* secret : kSecretNames)
        if (name == secret)
            return true;
    return false;
}

// True when outer and later inner both lie on path, in that order.
bool nested(const std::vector<std::string>& path, const char* outer, const char* inner)
{
    bool outerSeen = false;
    for (const std::string& name : path) {
        if (name == outer)
            outerSeen = true;
        else if (outerSeen && name == inner)
            return true;
    }
    return false;
}

void hideChildren(KRAMessageIterator* cursor, std::vector<std::string>* path)
{
    if (cursor->firstChild() != 0)
        return;
    do {
        path->push_back(cursor->curName());
        if (isSecret(*path))
            cursor->putValue(std::string(kHidden), 0);
        else
            hideChildren(cursor, path);
        path->pop_back();
    } while (cursor->nextSibling() == 0);
    cursor->seekUp();
}

} // namespace

// A `value` is secret only inside ticket data and backup settings; elsewhere
// (the raw switch, say) it is plain.
bool isSecret(const std::vector<std::string>& path)
{
    const std::string& name = path.back();
    if (isSecretName(name))
        return true;
    if (name != "value")
        return false;
    std::vector<std::string> above(path.begin(), path.end() - 1);
    return nested(above, "ticketm", "data") || nested(above, "backm", "parameter");
}

std::string packetText(KRAMessage* message)
{
    if (!message)
        return std::string();
    KRAMessage* copy = message->copy();
    if (!copy)
        return std::string();
    std::string text;
    // Changes go to a copy of the packet's bytes, never to the caller's.
    if (copy->hardcopy() == 0) {
        KRAMessageIteratorPtr cursor(copy->newIterator());
        if (cursor && cursor->seekRoot() == 0) {
            std::vector<std::string> path{cursor->curName()};
            hideChildren(cursor.get(), &path);
            char* raw = copy->toText();
            if (raw)
                text = raw;
            free(raw);
        }
    }
    copy->destroy();
    return text;
}

} // namespace kra_dump
