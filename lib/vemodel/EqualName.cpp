/*
 * Matches QoS items by a name lowered once; a null name counts as empty.
 */
#include "lib/vemodel/EqualName.h"

#include "common/Conversions.h"

EqualName::EqualName(const char* name) : m_name(toLower(name == nullptr ? "" : name))
{}

bool EqualName::operator()(const KRAQOS& q) const
{
    return q.isValid() && m_name == q.getName();
}
