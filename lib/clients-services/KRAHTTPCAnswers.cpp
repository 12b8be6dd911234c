/*
 * Reads the answers of the web-server configuration operator. KRAStampParser holds the stamp and
 * transaction-count logic. The OK and tree parsers first check their own part of the answer, and
 * when it is broken they return -1 before the stamp is looked at. Trees are read recursively with
 * a depth bound, sections then directives at each level, each item kept in a unique_ptr until it
 * is complete.
 */
#include "lib/clients-services/KRAHTTPCAnswers.h"

#include "lib/clients-services/KRAHTTPCRecords.h"
#include "lib/clients-services/KRAHTTPCTree.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

using namespace kralib_services;
using kralib_clients::forEachChild;
using kralib_clients::hasChild;

// The count grows as each command's parser is made, and take_ref gives this parser its own
// reference to the counter.
KRAStampParser::KRAStampParser(int& stamp, KRAHTTPCAgent::TransactionCmdCounter* counter)
    : m_stamp(stamp), m_counter(counter, take_ref), m_lowered(false)
{
    if (counter)
        ++counter->count;
}

KRAStampParser::~KRAStampParser()
{}

int KRAStampParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    int stamp = 0;
    // With three commands counted and no stamp in any answer, the first two answers lower the
    // count to 2 and 1 and pass, and the third takes it to 0 and is broken; an answer with a stamp
    // never lowers it, so the count cannot reach 0 then.
    if (reply->getValue(&stamp, EL_STAMP) == 0) {
        m_stamp = stamp;
        return 0;
    }
    // No counter means outside a transaction, where a missing stamp is broken; a parser already
    // lowered never lowers again.
    if (!m_counter.get() || m_lowered)
        return -1;
    m_lowered = true;
    return --m_counter->count == 0 ? -1 : 0;
}

int KRAHTTPCOKParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    if (!hasChild(reply, EL_OK))
        return -1;
    return KRAStampParser::parse(context, reply);
}

int KRAHTTPCTreeParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    // A second cursor reads the tree, so reply stays on the answer's element for the stamp read
    // afterwards.
    KRAMessageIteratorPtr at(reply->newIterator());
    if (!at)
        return -1;
    if (at->firstChild(EL_TREE) == 0 && parseTree(m_tree, at.get()) != 0)
        return -1;
    return KRAStampParser::parse(context, reply);
}

int KRAHTTPCTreeParser::parseTree(KRAHTTPCTree& tree, KRAMessageIterator* it)
{
    return parseLevel(tree, it, 0);
}

int KRAHTTPCTreeParser::parseLevel(KRAHTTPCTree& tree, KRAMessageIterator* it, int depth)
{
    // Sections before directives, the order serializeLevel writes them.
    if (parseSection(tree, it, depth) != 0)
        return -1;
    return parseDirective(tree, it);
}

int KRAHTTPCTreeParser::parseSection(KRAHTTPCTree& tree, KRAMessageIterator* it, int depth)
{
    return forEachChild(it, EL_SECTION, [&] {
        // A reply must not drive the recursion deeper than a tree that
        // could have been sent.
        if (depth >= KRAHTTPCTree::kMaxSectionDepth)
            return -1;
        // On failure the unique_ptr deletes the half-read section and its subtree; the tree owns
        // it only after release.
        std::unique_ptr<KRAHTTPCSection> section(new KRAHTTPCSection);
        if (parseNameValue(*section, it) != 0 || parseLevel(section->tree, it, depth + 1) != 0)
            return -1;
        tree.sections.push_back(section.release());
        return 0;
    });
}

int KRAHTTPCTreeParser::parseDirective(KRAHTTPCTree& tree, KRAMessageIterator* it)
{
    return forEachChild(it, EL_DIRECTIVE, [&] {
        std::unique_ptr<KRAHTTPCDirective> directive(new KRAHTTPCDirective);
        if (parseNameValue(*directive, it) != 0)
            return -1;
        tree.directives.push_back(directive.release());
        return 0;
    });
}

int KRAHTTPCTreeParser::parseNameValue(KRAHTTPCDirective& item, KRAMessageIterator* it)
{
    // A value that is missing (or unreadable) leaves the item's value empty;
    // only the name is required.
    std::string value;
    if (it->getValueBase64(&value, EL_VALUE) == 0)
        item.value = value;
    std::string name;
    if (it->getValueBase64(&name, EL_NAME) != 0)
        return -1;
    item.name = name;
    return 0;
}

int KRAHTTPCValidateParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    int status = 0;
    if (reply->getValue(&status, EL_STATUS) != 0)
        return -1;
    // The status is stored before the message is read, so a missing message still leaves it set.
    m_result.status = status;
    std::string message;
    if (reply->getValueBase64(&message, EL_MESSAGE) != 0)
        return -1;
    m_result.message = message;
    return 0;
}
