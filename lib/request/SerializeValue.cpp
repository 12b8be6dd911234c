#include "lib/request/SerializeValue.h"

#include "msg/KRAMessageIterator.h"

namespace {

// Writes value into a new child id and climbs back when the child exists.
template <class V>
void appendValue(KRAMessageIterator& cursor, int id, const V& value)
{
    if (cursor.newChild(id, 0) != 0)
        return;
    cursor.putValue(value, 0);
    cursor.seekUp();
}

} // namespace

void SerializeValue::operator()(const std::string& value)
{
    appendValue(m_cursor, m_id, value);
}

void SerializeValue::operator()(int value)
{
    appendValue(m_cursor, m_id, value);
}
