/*
 * Walks a configuration laid out as /data, then sections, each holding a "configuration" element
 * whose children are the fields. The iterator hides that extra element: Position keeps the level
 * callers see plus the child ordinals from /data. Failed or temporary moves are undone by
 * replaying those ordinals from the root with walkTo. Value reads and writes go through atPath, so
 * they never move the iterator.
 */
#include "lib/request/KRAConfigurationIterator.h"

#include "lib/request/KRAConfiguration.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

namespace {

const char kSectionBody[] = "configuration";

} // namespace

KRAConfigurationIterator::KRAConfigurationIterator(KRAConfiguration* configuration)
    : m_cursor(nullptr), m_hasSaved(false), m_configuration(configuration)
{
    // The cursor walks the configuration's own message, which the iterator's reference keeps
    // alive; with no message every operation returns -1.
    if (configuration && configuration->m_message)
        m_cursor = configuration->m_message->newIterator();
    seekRoot();
}

KRAConfigurationIterator::~KRAConfigurationIterator()
{
    // The cursor goes first, since it walks the message the configuration owns.
    delete m_cursor;
    if (m_configuration)
        m_configuration->destroy();
}

void KRAConfigurationIterator::savePath()
{
    m_saved = m_position;
    m_hasSaved = true;
}

void KRAConfigurationIterator::restorePath()
{
    // There is one saved slot: restoring consumes it, so a second restorePath without savePath
    // does nothing.
    if (m_hasSaved)
        walkTo(m_saved);
    m_hasSaved = false;
}

int KRAConfigurationIterator::seekRoot()
{
    if (!m_cursor || m_cursor->seek("/data") != 0)
        return -1;
    // The root is level 0 with an empty path.
    m_position = Position();
    return 0;
}

int KRAConfigurationIterator::walkTo(const Position& position)
{
    if (seekRoot() != 0)
        return -1;
    // Replays the ordinals: {2,0,1} is /data's third child (a section), that section's first child
    // (its configuration), then that element's second child. The level is copied, not checked.
    for (int ordinal : position.path) {
        if (m_cursor->firstChild() != 0)
            return -1;
        for (int i = 0; i < ordinal; ++i) {
            if (m_cursor->nextSibling() != 0)
                return -1;
        }
    }
    m_position = position;
    return 0;
}

// Enters the first child called name and records its ordinal. If none matches, the scan ends on
// the last child, so the cursor climbs back to the parent before appending. The new child's
// ordinal is the count of its older siblings, 0 when there were none.
int KRAConfigurationIterator::childNamed(const std::string& name, bool create)
{
    int count = 0;
    if (m_cursor->firstChild() == 0) {
        for (;;) {
            if (m_cursor->curName() == name) {
                m_position.path.push_back(count);
                return 0;
            }
            ++count;
            if (m_cursor->nextSibling() != 0)
                break;
        }
        if (m_cursor->seekUp() != 0)
            return -1;
    }
    if (!create || m_cursor->newChild(name, "") != 0)
        return -1;
    m_position.path.push_back(count);
    return 0;
}

int KRAConfigurationIterator::appendChild(const std::string& name)
{
    int count = 0;
    if (m_cursor->firstChild() == 0) {
        // count ends as the number of existing children, which is the ordinal recorded for the
        // appended one.
        for (count = 1; m_cursor->nextSibling() == 0; ++count) {
        }
        if (m_cursor->seekUp() != 0)
            return -1;
    }
    if (m_cursor->newChild(name, "") != 0)
        return -1;
    m_position.path.push_back(count);
    return 0;
}

int KRAConfigurationIterator::stepDown(const std::string& name, bool create)
{
    // Entering a section's field passes through the section's configuration, adding two ordinals
    // but only one level.
    if (m_position.level == 1 && childNamed(kSectionBody, create) != 0)
        return -1;
    if (childNamed(name, create) != 0)
        return -1;
    ++m_position.level;
    return 0;
}

int KRAConfigurationIterator::followPath(const std::string& path, bool create)
{
    if (!m_cursor)
        return -1;
    size_t at = 0;
    // A leading slash restarts from /data; otherwise the path is relative. Empty segments, as in
    // "a//b" or a trailing slash, are skipped.
    if (!path.empty() && path[0] == '/') {
        if (seekRoot() != 0)
            return -1;
        at = 1;
    }
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at && stepDown(path.substr(at, end - at), create) != 0)
            return -1;
        at = end + 1;
    }
    return 0;
}

int KRAConfigurationIterator::seek(const std::string& path)
{
    // Unlike followPath, seek leaves the iterator where it was on failure.
    Position saved = m_position;
    if (followPath(path, false) == 0)
        return 0;
    walkTo(saved);
    return -1;
}

template <class Op>
int KRAConfigurationIterator::atPath(const std::string& path, bool create, Op op)
{
    Position saved = m_position;
    // The position is restored whether op succeeds or not. For example, putValue("on",
    // "/net/mode") creates net, its configuration and mode as needed, yet leaves the iterator in
    // place.
    int result = followPath(path, create) == 0 ? op(m_cursor) : -1;
    walkTo(saved);
    return result;
}

int KRAConfigurationIterator::seekPresence(const std::string& path)
{
    return atPath(path, false, [](KRAMessageIterator*) { return 0; });
}

int KRAConfigurationIterator::firstChild()
{
    if (!m_cursor)
        return -1;
    Position saved = m_position;
    // At level 1, the first child is looked for inside the section's configuration.
    if ((m_position.level == 1 && childNamed(kSectionBody, false) != 0) ||
        m_cursor->firstChild() != 0) {
        walkTo(saved);
        return -1;
    }
    m_position.path.push_back(0);
    ++m_position.level;
    return 0;
}

int KRAConfigurationIterator::firstChild(const std::string& name)
{
    if (!m_cursor)
        return -1;
    Position saved = m_position;
    if (stepDown(name, false) != 0) {
        walkTo(saved);
        return -1;
    }
    return 0;
}

int KRAConfigurationIterator::nextSibling(const std::string& name)
{
    if (!m_cursor || m_position.path.empty())
        return -1;
    Position saved = m_position;
    // The last ordinal advances in step with the cursor, so the path stays replayable.
    int& ordinal = m_position.path.back();
    while (m_cursor->nextSibling() == 0) {
        ++ordinal;
        if (m_cursor->curName() == name)
            return 0;
    }
    walkTo(saved);
    return -1;
}

int KRAConfigurationIterator::newChild(const std::string& name)
{
    if (!m_cursor)
        return -1;
    Position saved = m_position;
    // A new field under a section goes into the section's configuration, which is created if
    // missing; the new element is appended last and entered.
    if ((m_position.level == 1 && childNamed(kSectionBody, true) != 0) || appendChild(name) != 0) {
        walkTo(saved);
        return -1;
    }
    ++m_position.level;
    return 0;
}

int KRAConfigurationIterator::seekUp()
{
    if (!m_cursor || m_position.level == 0)
        return -1;
    Position up = m_position;
    // From level 2 the section's "configuration" is passed as well.
    up.path.resize(up.path.size() - (up.level == 2 ? 2 : 1));
    --up.level;
    // The parent is reached by replaying the shortened path from /data.
    return walkTo(up);
}

int KRAConfigurationIterator::deleteFromChild()
{
    if (!m_cursor || m_position.level == 0 || m_cursor->deleteFromChild() != 0)
        return -1;
    // The cursor stands on the parent; below a section that is its
    // "configuration", which has no level: go on up to the section.
    m_position.path.pop_back();
    if (m_position.level == 2) {
        m_position.path.pop_back();
        if (m_cursor->seekUp() != 0)
            return -1;
    }
    --m_position.level;
    return 0;
}

int KRAConfigurationIterator::getValue(std::string* value, const std::string& path)
{
    return atPath(path, false, [value](KRAMessageIterator* at) { return at->getValue(value, 0); });
}

int KRAConfigurationIterator::getValue(int* value, const std::string& path)
{
    return atPath(path, false, [value](KRAMessageIterator* at) { return at->getValue(value, 0); });
}

int KRAConfigurationIterator::getValueBase64(std::string* value, const std::string& path)
{
    return atPath(path, false,
                  [value](KRAMessageIterator* at) { return at->getValueBase64(value, 0); });
}

int KRAConfigurationIterator::putValue(const std::string& value, const std::string& path)
{
    // Writes pass create, so missing sections, configurations and fields are made first; reads
    // never create anything.
    return atPath(path, true, [&value](KRAMessageIterator* at) { return at->putValue(value, 0); });
}

int KRAConfigurationIterator::putValue(int value, const std::string& path)
{
    return atPath(path, true, [value](KRAMessageIterator* at) { return at->putValue(value, 0); });
}

int KRAConfigurationIterator::putValueBase64(const std::string& value, const std::string& path)
{
    return atPath(path, true,
                  [&value](KRAMessageIterator* at) { return at->putValueBase64(value, 0); });
}
