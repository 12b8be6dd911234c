/*
 * Walks a vocabulary message with a binary cursor: seekRoot descends from the message root through
 * data to system, under which the category and parameter elements lie. Parameter walks share
 * processParameter, which moves to a first or next parameter and then skips siblings until
 * belongsTo accepts one. belongsTo steps into a parameter's category children and back out. The
 * restrict set is the default filter and is copied into each new cursor.
 */
#include "lib/request/KRAVOCIterator.h"

#include "lib/internal/VocabularyIDs.h"
#include "msg/KRABinary.h"

namespace {

// The message a cursor walks: the vocabulary itself when it is of the binary
// form, otherwise an empty binary message that holds no packet, so that no
// move succeeds and no binary operation reads another form's internals.
KRABinary* binaryOrEmpty(KRAMessage* message)
{
    if (KRABinary* binary = dynamic_cast<KRABinary*>(message))
        return binary;
    // Made on first use and shared by every cursor over a non-binary message.
    static KRABinary* const empty = new KRABinary;
    return empty;
}

} // namespace

KRAVOCIterator::KRAVOCIterator(KRAMessage* message, const std::set<std::string>* restriction)
    : KRABinaryIterator(binaryOrEmpty(message))
{
    if (restriction)
        m_restrict = *restriction;
}

KRAVOCIterator::KRAVOCIterator(KRAVOCIterator* other)
    : KRABinaryIterator(other), m_restrict(other->m_restrict)
{}

KRAVOCIterator::~KRAVOCIterator()
{}

KRAMessageIterator* KRAVOCIterator::newIterator()
{
    return new KRAVOCIterator(this);
}

int KRAVOCIterator::seekRoot()
{
    // Short-circuits: a missing data element stops before system is sought.
    if (KRABinaryIterator::seekRoot() != 0 || seek(KRA_VOC_DATA) != 0 || seek(KRA_VOC_SYSTEM) != 0)
        return -1;
    return 0;
}

void KRAVOCIterator::setRestrictSet(const std::set<std::string>& names)
{
    m_restrict = names;
}

int KRAVOCIterator::seekCategory(const std::string& name)
{
    if (firstCategory() != 0)
        return -1;
    do {
        std::string id;
        if (getID(&id) == 0 && id == name)
            return 0;
    } while (nextCategory() == 0);
    // The loop ends on the last category, so this climbs back to system.
    seekUp();
    return -1;
}

int KRAVOCIterator::firstCategory()
{
    if (seekRoot() != 0)
        return -1;
    return firstChild(KRA_VOC_CATEGORY);
}

int KRAVOCIterator::nextCategory()
{
    return nextSibling(KRA_VOC_CATEGORY);
}

int KRAVOCIterator::seekParameter(const std::string& name)
{
    if (seekRoot() != 0 || firstChild(KRA_VOC_PARAMETER) != 0)
        return -1;
    // Only the first parameter of a name counts, whatever the restrict set.
    for (;;) {
        std::string id;
        if (getID(&id) == 0 && id == name)
            return belongsTo(m_restrict) ? 0 : -1;
        if (nextSibling(KRA_VOC_PARAMETER) != 0) {
            // Past the last parameter the cursor climbs back to system.
            seekUp();
            return -1;
        }
    }
}

int KRAVOCIterator::processParameter(const std::set<std::string>& categories, bool first)
{
    if (first) {
        if (seekRoot() != 0 || firstChild(KRA_VOC_PARAMETER) != 0)
            return -1;
    } else if (nextSibling(KRA_VOC_PARAMETER) != 0) {
        return -1;
    }
    // Example: parameters A in x, B in y, C in x; firstParameter("x") stops on A, then
    // nextParameter("x") skips B and stops on C, and a further call fails and stays on C.
    while (!belongsTo(categories)) {
        if (nextSibling(KRA_VOC_PARAMETER) != 0) {
            // A first walk that finds nothing goes back to system; a next
            // walk stays on the last parameter.
            if (first)
                seekUp();
            return -1;
        }
    }
    return 0;
}

int KRAVOCIterator::firstParameter()
{
    return processParameter(m_restrict, true);
}

int KRAVOCIterator::nextParameter()
{
    return processParameter(m_restrict, false);
}

int KRAVOCIterator::firstParameter(const std::string& category)
{
    return processParameter(std::set<std::string>{category}, true);
}

int KRAVOCIterator::nextParameter(const std::string& category)
{
    return processParameter(std::set<std::string>{category}, false);
}

int KRAVOCIterator::firstParameter(const std::set<std::string>& categories)
{
    return processParameter(categories, true);
}

int KRAVOCIterator::nextParameter(const std::set<std::string>& categories)
{
    return processParameter(categories, false);
}

bool KRAVOCIterator::belongsTo(const std::string& category)
{
    return belongsTo(std::set<std::string>{category});
}

bool KRAVOCIterator::belongsTo(const std::set<std::string>& categories)
{
    // Checked before any move, so the cursor stays put.
    if (categories.empty())
        return true;
    // A parameter without category children fails every non-empty set; no move was made.
    if (firstChild(KRA_VOC_CATEGORY) != 0)
        return false;
    std::set<std::string> missing = categories;
    do {
        std::string name;
        // erase counts only names still missing, so a repeated category child does nothing;
        // example: set {a, b} with children a, c, b empties at b.
        if (getValue(&name, 0) == 0 && missing.erase(name) && missing.empty()) {
            // Back from the category child to the parameter.
            seekUp();
            return true;
        }
    } while (nextSibling(KRA_VOC_CATEGORY) == 0);
    seekUp();
    return false;
}

int KRAVOCIterator::getID(std::string* name)
{
    return getValue(name, KRA_VOC_ID);
}
