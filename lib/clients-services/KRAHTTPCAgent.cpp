/*
 * Turns each call of the web-server configuration interface into one command to the operator. For
 * insert, put, delete and get, beginConfigOp writes an element's address. For the control
 * commands, commonOp writes a veid with a path or configuration text. Trees travel through the two
 * functor classes, which recurse through serializeLevel and write each level's sections before its
 * directives. Every stamp-reading command gets a parser holding m_counter, the transaction's
 * counter: beginTransaction makes a fresh one and endTransaction drops the proxy's reference, so a
 * counter lives until the last parser of its commands lets it go.
 */
#include "lib/clients-services/KRAHTTPCAgent.h"

#include "lib/clients-services/KRAHTTPCAnswers.h"
#include "lib/clients-services/KRAHTTPCRecords.h"
#include "lib/clients-services/KRAHTTPCTree.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/clients-services/internal/ServiceValues.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_services;
using kralib_clients::addMarker;

namespace {

// name first, then value, both always: an empty one is still an element.
void serializeNameValue(KRAMessageIterator* it, const KRAHTTPCDirective& item)
{
    it->putValueBase64(item.name, EL_NAME);
    it->putValueBase64(item.value, EL_VALUE);
}

// All sections of a level before its directives: the two lists do not
// record how they interleave.
void serializeLevel(KRAMessageIterator* it, const KRAHTTPCTree& tree)
{
    std::for_each(tree.sections.begin(), tree.sections.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCSection(it));
    std::for_each(tree.directives.begin(), tree.directives.end(),
                  KRAHTTPCAgent::SerializeKRAHTTPCDirective(it));
}

} // namespace

// A null entry is skipped, and so is a section whose child cannot be made, together with its whole
// subtree.
void KRAHTTPCAgent::SerializeKRAHTTPCSection::operator()(const KRAHTTPCSection* section) const
{
    if (!section || m_cursor->newChild(EL_SECTION, 0) != 0)
        return;
    serializeNameValue(m_cursor, *section);
    // The nested level goes inside the new section element, after its name and value; insert
    // bounds how deep this recursion can go before anything is written.
    serializeLevel(m_cursor, section->tree);
    // Back to the level's element, so the next section or the directives become its siblings
    // rather than its children.
    m_cursor->seekUp();
}

void KRAHTTPCAgent::SerializeKRAHTTPCDirective::operator()(const KRAHTTPCDirective* directive) const
{
    // A null directive is skipped like a null section.
    if (!directive || m_cursor->newChild(EL_DIRECTIVE, 0) != 0)
        return;
    serializeNameValue(m_cursor, *directive);
    m_cursor->seekUp();
}

// m_counter stays null outside a transaction, so parsers made then get no counter and need a stamp
// in their own answer.
KRAHTTPCAgent::KRAHTTPCAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAHTTPC>(node, "httpc"), m_counter(nullptr)
{}

KRAHTTPCAgent::~KRAHTTPCAgent()
{
    // Drops only the proxy's reference: parsers of commands still waiting keep the counter alive.
    releaseCounter();
}

KRAHTTPCAgent::TransactionCmdCounter* KRAHTTPCAgent::newTransactionCounter()
{
    return new TransactionCmdCounter;
}

void KRAHTTPCAgent::releaseCounter()
{
    // Nulling the member makes a second release, such as endTransaction followed by the
    // destructor, do nothing.
    if (m_counter)
        m_counter->destroy();
    m_counter = nullptr;
}

KRAMessageIterator* KRAHTTPCAgent::beginConfigOp(const KRAHTTPCElementInfo& info, int command)
{
    KRAMessageIterator* it = beginCommand(command, 0);
    if (!it)
        return nullptr;
    // Fields go in a fixed order: veid, path (even when empty), config, stamp, then one element
    // per define.
    it->putValue(info.veid, EL_VEID);
    it->putValueBase64(info.path, EL_PATH);
    if (!info.config.empty())
        it->putValueBase64(info.config, EL_CONFIG);
    // A read changes nothing, so it has no stamp to pass back.
    if (info.stamp != 0 && command != EL_GET)
        it->putValue(info.stamp, EL_STAMP);
    // A write by id replaces a child of that id: each define needs an
    // element of its own.
    for (const std::string& define : info.defines) {
        // A define whose child cannot be made is left out without notice; the others are still
        // written.
        if (it->newChild(EL_DEFINE, 0) == 0) {
            it->putValueBase64(define, 0);
            // Back on the command element so the next define is its sibling.
            it->seekUp();
        }
    }
    return it;
}

int KRAHTTPCAgent::commonOp(int command, int veid, const std::string& text, int pathElement,
                            KRARequestComplexAnswer* parser)
{
    // Without a packet nothing is written, but endCommandWithAnswer is still called with parser
    // and gives the result.
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (it) {
        it->putValue(veid, EL_VEID);
        // An empty control program path means the operator's default; a
        // configuration to analyse is sent even when empty.
        if (!text.empty() || pathElement == EL_CONFIG)
            it->putValueBase64(text, pathElement);
    }
    return endCommandWithAnswer(parser);
}

int KRAHTTPCAgent::insert(const KRAHTTPCElementInfo& info, const KRAHTTPCTree& tree, int* stamp,
                          bool unique, InsertType where)
{
    // A deeper tree could not travel: the receiver refuses the packet and
    // drops the link.
    if (!stamp || tree.deeperThan(KRAHTTPCTree::kMaxSectionDepth))
        return refuse(*this);
    // deeperThan(200) is false for sections nested exactly 200 deep and true at 201, so 200 levels
    // is the most insert sends; both refusals come before beginConfigOp, so no command is begun.
    KRAMessageIteratorPtr it(beginConfigOp(info, EL_INSERT));
    if (it) {
        // The tree's top level lies directly in the command element, after the address fields and
        // before the markers.
        serializeLevel(it.get(), tree);
        if (unique)
            addMarker(it.get(), EL_UNIQUE);
        // OnTop and Before each add a marker; any other InsertType adds none.
        if (where == OnTop)
            addMarker(it.get(), EL_ON_TOP);
        else if (where == Before)
            addMarker(it.get(), EL_BEFORE);
    }
    // The parser takes its own reference to the counter, so the counter outlives a later
    // releaseCounter for as long as this command waits.
    return endCommandWithAnswer(new KRAHTTPCOKParser(*stamp, m_counter));
}

int KRAHTTPCAgent::put(const KRAHTTPCElementInfo& info, int* stamp)
{
    if (!stamp)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginConfigOp(info, EL_PUT));
    if (it && !info.value.empty())
        it->putValueBase64(info.value, EL_VALUE);
    return endCommandWithAnswer(new KRAHTTPCOKParser(*stamp, m_counter));
}

int KRAHTTPCAgent::deleteElem(const KRAHTTPCElementInfo& info, int* stamp)
{
    if (!stamp)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginConfigOp(info, EL_DELETE));
    return endCommandWithAnswer(new KRAHTTPCOKParser(*stamp, m_counter));
}

int KRAHTTPCAgent::get(const KRAHTTPCElementInfo& info, KRAHTTPCTree* tree, int* stamp,
                       bool recursive)
{
    if (!stamp || !tree)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginConfigOp(info, EL_GET));
    if (it && recursive)
        addMarker(it.get(), EL_RECURSIVE);
    return endCommandWithAnswer(new KRAHTTPCTreeParser(*stamp, *tree, m_counter));
}

int KRAHTTPCAgent::getVersion(int veid, std::string* version, const std::string& path)
{
    if (!version)
        return refuse(*this);
    // The answer's version element goes into *version; an empty path sends no path element.
    return commonOp(EL_GET_VERSION, veid, path, EL_PATH,
                    new KRASimpleTypeParser<std::string>(*version, EL_VERSION));
}

int KRAHTTPCAgent::validate(int veid, KRAHTTPCValidate* result, const std::string& path)
{
    if (!result)
        return refuse(*this);
    return commonOp(EL_VALIDATE, veid, path, EL_PATH, new KRAHTTPCValidateParser(*result));
}

int KRAHTTPCAgent::restart(int veid, const std::string& path)
{
    return commonOp(EL_RESTART, veid, path, EL_PATH, nullptr);
}

int KRAHTTPCAgent::reload(int veid, const std::string& path)
{
    return commonOp(EL_RELOAD, veid, path, EL_PATH, nullptr);
}

int KRAHTTPCAgent::analize(int veid, const std::string& config)
{
    // The configuration text is sent even when empty, since its element is EL_CONFIG.
    return commonOp(EL_ANALIZE, veid, config, EL_CONFIG, nullptr);
}

int KRAHTTPCAgent::beginTransaction()
{
    // In a transaction of an insert and a get, their parsers raise the new counter's count to 2 as
    // they are built.
    releaseCounter();
    m_counter = newTransactionCounter();
    return KRARequestModificatorImpl<KRAHTTPC>::beginTransaction();
}

int KRAHTTPCAgent::endTransaction(KRARequestHandler* handler)
{
    // Commands sent after this get a null counter, while those already queued keep the old one
    // through their parsers.
    releaseCounter();
    return KRARequestModificatorImpl<KRAHTTPC>::endTransaction(handler);
}
