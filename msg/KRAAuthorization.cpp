#include "msg/KRAAuthorization.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

KRAAuthorization::KRAAuthorization(KRAMessage* message)
    : m_message(message), m_allAccess(true), m_extracted(false), m_dirty(false), m_unreadable(false)
{}

KRAAuthorization::~KRAAuthorization()
{}

void KRAAuthorization::updateAllAccess()
{
    m_allAccess = m_veList.contain(0u);
}

void KRAAuthorization::extractOnce()
{
    if (!m_extracted)
        extract();
}

// Rights are read before they change, so additions merge with what the
// packet carried; afterwards they count as read, and no later question
// replaces them with the packet's.
void KRAAuthorization::extractBeforeChange()
{
    extractOnce();
    m_extracted = true;
    m_unreadable = false;
}

void KRAAuthorization::addVE(int id)
{
    extractBeforeChange();
    m_veList.insert(unsigned(id));
    updateAllAccess();
    m_dirty = true;
}

void KRAAuthorization::addVEList(const IDRangeArray& ids)
{
    extractBeforeChange();
    m_veList.insert(ids);
    updateAllAccess();
    m_dirty = true;
}

bool KRAAuthorization::checkAccess(int id)
{
    extractOnce();
    return m_allAccess || m_veList.contain(unsigned(id));
}

bool KRAAuthorization::checkAccess(int first, int last)
{
    extractOnce();
    return m_allAccess || m_veList.contain(unsigned(first), unsigned(last));
}

bool KRAAuthorization::checkAccess(const IDRangeArray& ids)
{
    extractOnce();
    return m_allAccess || m_veList.contain(ids);
}

// A message may reach a receiver whose rights cover every VE it concerns.
// Rights that include 0 (all VEs) see everything; an unreadable "auth" is
// seen by nobody else.
bool KRAAuthorization::checkReadAccess(const IDRangeArray& rights)
{
    if (rights.contain(0u))
        return true;
    extractOnce();
    if (m_unreadable)
        return false;
    return rights.contain(m_veList);
}

const IDRangeArray& KRAAuthorization::getAccessList()
{
    extractOnce();
    return m_veList;
}

KRAAuthorization& KRAAuthorization::operator=(const KRAAuthorization& other)
{
    if (this != &other) {
        m_allAccess = other.m_allAccess;
        m_veList = other.m_veList;
        m_extracted = other.m_extracted;
        m_dirty = other.m_dirty;
        m_unreadable = other.m_unreadable;
    }
    return *this;
}

void KRAAuthorization::reset()
{
    m_allAccess = true;
    m_extracted = false;
    m_dirty = false;
    m_unreadable = false;
    m_veList.clear();
}

namespace {

// An "auth" whose "ve_list" has no children: an empty, readable set.
bool holdsEmptyList(KRAMessageIterator* it)
{
    KRAMessageIteratorPtr probe(it->newIterator());
    return probe && probe->seek("ve_list") == 0 && probe->firstChild() != 0;
}

} // namespace

void KRAAuthorization::extract()
{
    KRAMessageIteratorPtr it(m_message->newIterator());
    if (!it || it->seek("/auth") != 0)
        return;
    m_allAccess = false;
    m_veList.clear();
    if (it->getVEList(m_veList, false) != 0) {
        it->seek("/auth");
        if (!holdsEmptyList(it.get())) {
            m_unreadable = true;
            return;
        }
    }
    m_unreadable = false;
    if (m_veList.contain(0u)) {
        m_allAccess = true;
        m_veList.clear();
        m_veList.insert(0u);
    }
    m_extracted = true;
}

// Replaces the children of "auth" with the list in memory (which holds the
// packet's rights merged with the additions).
int KRAAuthorization::save()
{
    KRAMessageIteratorPtr it(m_message->newIterator());
    if (!it)
        return -1;
    if (it->seek("/auth") != 0 && (it->seekRoot() != 0 || it->newChild("auth", "") != 0))
        return -1;
    while (it->firstChild() == 0) {
        if (it->deleteFromChild() != 0)
            return -1;
    }
    if (it->putVEList(m_veList, false) != 0)
        return -1;
    m_dirty = false;
    return 0;
}
