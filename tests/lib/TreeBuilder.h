// Messages written in one line and subtrees read back into the same line, so
// reply fixtures and expected layouts take one line per case.
//
// Notation: node := name ['=' value] ['{' node (',' node)* '}'], and
// a/b/c nests each node into the one before it. Values run to the next
// ',', '}' or '/' and cannot hold those characters; "\," style escapes
// are not supported. A value written "name==bytes" is stored as a Base64
// value (the form of texts that may hold any byte), read back decoded.
// Example: data/system/registered{id=a,count=2}. Names must be dictionary
// names: the binary form refuses any other.
#pragma once

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <memory>
#include <string>

namespace kralibtest {

class TreeBuilder {
public:
    // Adds the nodes of notation below the cursor's element; the cursor
    // ends where it started. False on a notation error or a failed write.
    static bool add(KRAMessageIterator* cursor, const std::string& notation)
    {
        size_t at = 0;
        return addPath(cursor, notation, at) && at == notation.size();
    }

    // A new "packet" message of the default form holding notation below its
    // root; null on failure. The caller releases it with destroy().
    static KRAMessage* packet(const std::string& notation)
    {
        KRAMessage* message = KRAMsgFactory::createNew();
        if (!message)
            return nullptr;
        KRAMessageIteratorPtr cursor;
        if (message->create("packet") == 0)
            cursor.reset(message->newIterator());
        if (!cursor || (!notation.empty() && !add(cursor.get(), notation))) {
            cursor.reset();
            message->destroy();
            return nullptr;
        }
        return message;
    }

    // The cursor's element and everything below it in the notation (an
    // element with children shows them, one without shows its value when
    // it has one). The cursor ends where it started.
    static std::string render(KRAMessageIterator* cursor)
    {
        std::string text = cursor->curName();
        if (cursor->firstChild() == 0) {
            text += "{";
            bool first = true;
            do {
                if (!first)
                    text += ",";
                first = false;
                text += render(cursor);
            } while (cursor->nextSibling() == 0);
            cursor->seekUp();
            return text + "}";
        }
        std::string value;
        if (cursor->getValue(&value, std::string()) == 0 && !value.empty())
            text += "=" + value;
        return text;
    }

    // render() of the element at path below the root; "" when it is absent.
    static std::string renderAt(KRAMessage* message, const std::string& path)
    {
        KRAMessageIteratorPtr cursor(message->newIterator());
        if (!cursor || cursor->seek(path) != 0)
            return std::string();
        return render(cursor.get());
    }

private:
    // Adds a/b/c below the cursor's element; the cursor ends where it started.
    static bool addPath(KRAMessageIterator* cursor, const std::string& text, size_t& at)
    {
        int depth = 0;
        bool ok;
        do {
            ok = addNode(cursor, text, at);
            if (ok)
                ++depth;
        } while (ok && at < text.size() && text[at] == '/' && ++at);
        for (; depth > 0; --depth)
            cursor->seekUp();
        return ok;
    }

    // Adds one node with its value and braces as a child of the cursor's
    // element and leaves the cursor on it.
    static bool addNode(KRAMessageIterator* cursor, const std::string& text, size_t& at)
    {
        size_t end = text.find_first_of("={},/", at);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(at, end - at);
        at = end;
        if (name.empty() || cursor->newChild(name, std::string()) != 0)
            return false;
        if (at < text.size() && text[at] == '=') {
            bool bytes = ++at < text.size() && text[at] == '=';
            if (bytes)
                ++at;
            size_t valueEnd = text.find_first_of(",}/", at);
            if (valueEnd == std::string::npos)
                valueEnd = text.size();
            std::string value = text.substr(at, valueEnd - at);
            int written = bytes ? cursor->putValueBase64(value, std::string())
                                : cursor->putValue(value, std::string());
            if (written != 0)
                return false;
            at = valueEnd;
        }
        if (at < text.size() && text[at] == '{') {
            ++at;
            do {
                if (!addPath(cursor, text, at))
                    return false;
            } while (at < text.size() && text[at] == ',' && ++at);
            if (at >= text.size() || text[at] != '}')
                return false;
            ++at;
        }
        return true;
    }
};

} // namespace kralibtest
