/*
 * Builds, copies and updates VE list entries, reading and writing every word through the entry's
 * acquire loads and release stores.
 */
#include "lib/vemodel/KRAVEEntry.h"

KRAVEEntry::KRAVEEntry(int veid)
    : m_configOffset(-1), m_configTime(0), m_configCounter(0), m_veid(veid), m_reserved(0),
      m_state(1), m_transition(0), m_alerts(-1)
{}

// The reserved word is zeroed rather than copied, since nothing reads it.
KRAVEEntry::KRAVEEntry(const KRAVEEntry& other)
    : m_configOffset(load(other.m_configOffset)), m_configTime(load(other.m_configTime)),
      m_configCounter(load(other.m_configCounter)), m_veid(load(other.m_veid)), m_reserved(0),
      m_state(load(other.m_state)), m_transition(load(other.m_transition)),
      m_alerts(load(other.m_alerts))
{}

// As in setConfig, the time and counter are stored before the offset. The reserved word is left as
// it is.
KRAVEEntry& KRAVEEntry::operator=(const KRAVEEntry& other)
{
    store(m_configTime, load(other.m_configTime));
    store(m_configCounter, load(other.m_configCounter));
    store(m_configOffset, load(other.m_configOffset));
    store(m_veid, load(other.m_veid));
    store(m_state, load(other.m_state));
    store(m_transition, load(other.m_transition));
    store(m_alerts, load(other.m_alerts));
    return *this;
}

// Each word is loaded on its own, not as one snapshot of the three.
KRAConfigEntry KRAVEEntry::config() const
{
    KRAConfigEntry config;
    config.offset = load(m_configOffset);
    config.mtime.time = load(m_configTime);
    config.mtime.counter = load(m_configCounter);
    return config;
}

void KRAVEEntry::setConfig(const KRAConfigEntry& config)
{
    store(m_configTime, config.mtime.time);
    store(m_configCounter, config.mtime.counter);
    store(m_configOffset, config.offset);
}

void KRAVEEntry::setStatus(const KRAVEStatus& status)
{
    store(m_state, status.state);
    store(m_transition, status.transition);
}
