/*
 * Reads and writes the head record's words in place, one atomic word at a time, grouping them into
 * stamps and configuration entries.
 */
#include "lib/vemodel/KRAVECacheHeadType.h"

KRAVECacheHeadType& KRAVECacheHeadType::operator=(const KRAVECacheHeadType& other)
{
    if (this == &other)
        return *this;
    // Flags first, then the setters that store each stamp before its offset.
    store(m_flags, other.flags());
    setVEList(other.veList(), other.stamp());
    setConfig(other.config());
    return *this;
}

void KRAVECacheHeadType::obsolete()
{
    // fetch_or sets only the obsolete bit and keeps any other flag bits; the release order makes
    // earlier stores visible to a reader that sees the bit.
    __atomic_fetch_or(&m_flags, kObsolete, __ATOMIC_RELEASE);
}

void KRAVECacheHeadType::clear()
{
    store(m_flags, 0);
    // -1 means no list.
    setVEList(-1);
    // The list stamp takes time 0 the way an assignment of a time does: a
    // new time resets the counter.
    KRAModTime stamp = this->stamp();
    stamp = 0L;
    setStamp(stamp);
    // The default entry is the cleared head's no-configuration value.
    setConfig(KRAConfigEntry());
}

KRAModTime KRAVECacheHeadType::stamp() const
{
    KRAModTime stamp;
    // The words are stored unsigned and read back as the signed 32-bit fields of the stamp.
    stamp.time = static_cast<int32_t>(load(m_listTime));
    stamp.counter = static_cast<int32_t>(load(m_listCounter));
    return stamp;
}

void KRAVECacheHeadType::setStamp(const KRAModTime& stamp)
{
    store(m_listTime, static_cast<uint32_t>(stamp.time));
    store(m_listCounter, static_cast<uint32_t>(stamp.counter));
}

void KRAVECacheHeadType::setVEList(int offset, const KRAModTime& stamp)
{
    setStamp(stamp);
    setVEList(offset);
}

KRAConfigEntry KRAVECacheHeadType::config() const
{
    KRAConfigEntry config;
    config.offset = static_cast<int32_t>(load(m_configOffset));
    config.mtime.time = static_cast<int32_t>(load(m_configTime));
    config.mtime.counter = static_cast<int32_t>(load(m_configCounter));
    return config;
}

void KRAVECacheHeadType::setConfig(const KRAConfigEntry& config)
{
    store(m_configTime, static_cast<uint32_t>(config.mtime.time));
    store(m_configCounter, static_cast<uint32_t>(config.mtime.counter));
    store(m_configOffset, static_cast<uint32_t>(config.offset));
}
