// The vocabulary replies of operators and directors (getVOC, declared with
// the functional operator): the items a request asks for, copied from the
// node vocabulary into the reply.
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <cstdlib>
#include <memory>

namespace {

KRAErrorMap::MapElem Map_VOCErrors_Array[] = {
    {1301, "Can not open KR vocabulary"},
    {1302, "Can not parse KR vocabulary"},
    {1303, "No such category in KR vocabulary"},
    {1304, "No such parameter in KR vocabulary"},
};

// What the vocabulary's failures are called in replies.
HashMap<int, int>::MapElem Map_vocCodes_Array[] = {
    {-2, 1301},
    {-3, 1302},
    {-4, 1303},
    {-5, 1304},
};

// The vocabulary's results.
constexpr int kUnreadable = -2;
constexpr int kNoCategory = -4;
constexpr int kNoParameter = -5;
// Protocol versions above this one also hear the categories.
constexpr int kCategoriesAbove = 30000;

using VOCCursor = std::unique_ptr<KRAVOCIterator>;

// Appends a copy of every child of from's element under to's.
int copyChildren(KRAMessageIterator* from, KRAMessageIterator* to)
{
    KRAMessageIteratorPtr child(from->newIterator());
    if (!child)
        return -1;
    for (int at = child->firstChild(); at == 0; at = child->nextSibling()) {
        char* bytes = nullptr;
        int length = 0;
        if (child->decodeFromChild(&bytes, &length) != 0)
            return -1;
        int rc = to->encodeToChild(bytes, length);
        free(bytes);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// A new element name under reply with the children of from's element.
int appendItem(KRAMessageIterator* reply, const char* name, KRAMessageIterator* from)
{
    if (int rc = reply->newChild(name, ""))
        return rc;
    int rc = copyChildren(from, reply);
    reply->seekUp();
    return rc;
}

// The failure as an error of the reply; its code.
int vocabularyError(KRAMessageIterator* reply, int result)
{
    int code = vocCodes[result];
    // The last error text is an argument: the table's texts are the only formats.
    KRAOperatorFunctional::addError(reply, VOCErrors, code, getErrorMessage());
    return code;
}

// The items named by the request's children called what; each is looked up
// with find and copied whole. 0, or the error's code.
template <class Find, class Copy>
int namedItems(KRAMessageIterator* request, KRAMessageIterator* reply, const char* what,
               int missing, Find find, Copy copy)
{
    KRAMessageIteratorPtr ask(request->newIterator());
    if (!ask)
        return 0;
    for (int at = ask->firstChild(what); at == 0; at = ask->nextSibling(what)) {
        std::string name;
        if (ask->getValue(&name, std::string()) != 0)
            break;
        VOCCursor found(find(name));
        if (!found)
            return vocabularyError(reply, missing);
        copy(found.get());
    }
    return 0;
}

int everything(KRAMessageIterator* request, KRAMessageIterator* reply, KRAVOC* vocabulary)
{
    VOCCursor all(vocabulary->read());
    if (!all)
        return vocabularyError(reply, kUnreadable);
    for (int at = all->firstParameter(); at == 0; at = all->nextParameter())
        appendItem(reply, "parameter", all.get());
    int version = 0;
    if (request->getMessage()->getVersion(&version) != 0 || version <= kCategoriesAbove)
        return 0;
    VOCCursor again(vocabulary->read());
    if (!again)
        return vocabularyError(reply, kUnreadable);
    for (int at = again->firstCategory(); at == 0; at = again->nextCategory())
        appendItem(reply, "category", again.get());
    return 0;
}

} // namespace

KRAErrorMap VOCErrors(Map_VOCErrors_Array, int(sizeof Map_VOCErrors_Array / sizeof *Map_VOCErrors_Array));
HashMap<int, int> vocCodes(Map_vocCodes_Array, int(sizeof Map_vocCodes_Array / sizeof *Map_vocCodes_Array));

int getVOC(KRAMessageIterator* request, KRAMessageIterator* reply, KRAVOC* vocabulary)
{
    // One reference for the whole reply; cursors end before it does.
    auto_destroy<KRAVOC> held(vocabulary ? vocabulary->copy() : KRAVOC::getVOC());
    if (!held.get())
        return vocabularyError(reply, kUnreadable);
    KRAVOC* voc = held.get();
    bool asked = false;
    auto copyParameter = [&](KRAVOCIterator* found) { appendItem(reply, "parameter", found); };
    auto copyCategory = [&](KRAVOCIterator* found) {
        do
            appendItem(reply, "parameter", found);
        while (found->nextParameter() == 0);
    };
    KRAMessageIteratorPtr probe(request->newIterator());
    if (probe && probe->seekPresence("parameter") == 0) {
        asked = true;
        auto find = [voc](const std::string& name) { return voc->readParameter(name); };
        if (int code = namedItems(request, reply, "parameter", kNoParameter, find, copyParameter))
            return code;
    }
    if (probe && probe->seekPresence("category") == 0) {
        asked = true;
        auto find = [voc](const std::string& name) { return voc->readCategory(name); };
        if (int code = namedItems(request, reply, "category", kNoCategory, find, copyCategory))
            return code;
    }
    return asked ? 0 : everything(request, reply, voc);
}
