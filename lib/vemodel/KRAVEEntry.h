// One VE of the VE list: its configuration reference, identifier, status and
// alerts, as one fixed 32-byte record.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAConfigEntry.h"
#include "lib/vemodel/KRAVEStatus.h"

#include <cstdint>

// Stored record (a storage format, also inside the VE cache file; every
// word little-endian i32): configuration offset, configuration time,
// configuration counter, VE identifier, reserved (zero, never read), state,
// transition, offset of the stored alert array (-1 for none).
//
// The object IS the record: the list hands out entries in place, and a
// published entry is read by other threads and processes while its writer
// changes it. Every word is therefore loaded with an acquire load and stored
// with a release store, one whole word at a time, so a reader sees each word
// before or after a change and never the offset of a record that is still
// being written (the writer completes a record before storing its offset).
class KRA_EXPORT KRAVEEntry {
public:
    // A VE new to the list: no configuration, nonexistent, no alerts.
    explicit KRAVEEntry(int veid = 0);
    // Copies word by word with acquire loads.
    KRAVEEntry(const KRAVEEntry& other);
    KRAVEEntry& operator=(const KRAVEEntry& other);

    int key() const { return load(m_veid); }
    int veid() const { return load(m_veid); }

    KRAConfigEntry config() const;
    // The time words go first and the offset last, so a reader that sees
    // the new offset sees its stamp too.
    void setConfig(const KRAConfigEntry& config);
    int configOffset() const { return load(m_configOffset); }
    void setConfigOffset(int offset) { store(m_configOffset, offset); }

    KRAVEStatus status() const { return KRAVEStatus(state(), transition()); }
    void setStatus(const KRAVEStatus& status);
    int state() const { return load(m_state); }
    int transition() const { return load(m_transition); }
    void setState(int state) { store(m_state, state); }
    void setTransition(int transition) { store(m_transition, transition); }

    int alerts() const { return load(m_alerts); }
    void setAlerts(int offset) { store(m_alerts, offset); }

private:
    static int32_t load(const int32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
    static void store(int32_t& word, int32_t value)
    {
        __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    }

    int32_t m_configOffset;
    int32_t m_configTime;
    int32_t m_configCounter;
    int32_t m_veid;
    [[maybe_unused]] int32_t m_reserved;
    int32_t m_state;
    int32_t m_transition;
    int32_t m_alerts;
};

static_assert(sizeof(KRAVEEntry) == 32, "the stored VE entry is 32 bytes");
