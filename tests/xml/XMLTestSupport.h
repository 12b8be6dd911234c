// Helpers shared by the XML form's tests: received messages held for the
// scope of a test, cursors, and the text a message would send.
#pragma once

#include "common/AutoDestroy.h"
#include "xml/KRAXML.h"
#include "xml/KRAXMLIterator.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace xmltest {

using Message = auto_destroy<KRAMessage>;
using Cursor = std::unique_ptr<KRAXMLIterator>;

inline KRAXML* xmlOf(const Message& message)
{
    return static_cast<KRAXML*>(message.get());
}

// A message built from received text (NUL-terminated, as on the wire); null
// when init refuses it.
inline KRAXML* received(const std::string& text)
{
    KRAXML* message = new KRAXML;
    std::string wire = text + '\0';
    if (message->init(&wire[0], static_cast<int>(wire.size())) != 0) {
        message->destroy();
        return nullptr;
    }
    return message;
}

// An empty message with a "packet" root.
inline KRAXML* newPacket()
{
    KRAXML* message = new KRAXML;
    message->create("packet");
    return message;
}

inline Cursor cursorOf(KRAMessage* message)
{
    return Cursor(static_cast<KRAXMLIterator*>(message->newIterator()));
}

// What decode gives, without the terminating NUL ("<failed>" on failure);
// *length receives decode's length.
inline std::string decoded(KRAMessage* message, int* length = nullptr)
{
    char* text = nullptr;
    int size = 0;
    if (message->decode(&text, &size) != 0)
        return "<failed>";
    std::string result(text, size > 0 ? size - 1 : 0);
    free(text);
    if (length)
        *length = size;
    return result;
}

// The cursor's node with its subtree as text ("<failed>" on failure).
inline std::string childText(KRAXMLIterator* it)
{
    char* text = it->toTextFromChild();
    std::string result = text ? text : "<failed>";
    free(text);
    return result;
}

// The header and routing values that a router reads without the payload.
struct HeaderView {
    int idResult, priorityResult, versionResult, sessionResult;
    std::string id, target, origin, session;
    int priority = -7, version = -7;

    bool operator==(const HeaderView& o) const
    {
        return idResult == o.idResult && priorityResult == o.priorityResult &&
               versionResult == o.versionResult && sessionResult == o.sessionResult && id == o.id &&
               target == o.target && origin == o.origin && session == o.session &&
               priority == o.priority && version == o.version;
    }
};

inline HeaderView headerOf(KRAMessage* message)
{
    HeaderView view;
    view.idResult = message->getID(&view.id);
    view.priorityResult = message->getPriority(&view.priority);
    view.versionResult = message->getVersion(&view.version);
    view.sessionResult = message->getSession(&view.session);
    view.target = message->getTarget();
    view.origin = message->getOrigin();
    return view;
}

} // namespace xmltest
