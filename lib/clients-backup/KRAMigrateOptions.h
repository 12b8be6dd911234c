// The options of the three kinds of migration (VE to VE, physical system to
// VE, VE to physical system) and their element forms, as the migration
// client sends them under "options" and the migration hauls carry them.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/vemodel/KRATemplate.h"

#include <string>
#include <vector>

class KRAVEConfig;

class KRA_EXPORT KRAV2VMigrateOptions {
public:
    bool force = false;
    bool nostart = false;
    // -1: not set, the node's own default applies.
    int remove = -1;
};

// Holds its own handle on the configuration (null: none), so a copy of the
// record and the caller's configuration live and go independently.
class KRA_EXPORT KRAP2VMigrateOptions {
public:
    KRAP2VMigrateOptions() {}
    // Takes a handle of its own on other's configuration.
    KRAP2VMigrateOptions(const KRAP2VMigrateOptions& other);
    // Takes the new handle before it drops the old one, so assigning a
    // record to itself keeps its configuration.
    KRAP2VMigrateOptions& operator=(const KRAP2VMigrateOptions& other);
    ~KRAP2VMigrateOptions();

    // Replaces the held configuration by a handle of its own on config
    // (null: none).
    void setVEConfig(const KRAVEConfig* config);
    KRAVEConfig* veConfig() const { return m_veConfig; }

    void swap(KRAP2VMigrateOptions& other);

    // Paths on the physical system left out of the copy; any bytes.
    std::vector<std::string> excludes;
    // The partition whose quota the VE takes; empty: none.
    std::string quotaPartition;
    std::vector<KRAService> services;
    int keepDst = 0;

private:
    friend class KRAValueSerializer<KRAP2VMigrateOptions>;
    KRAVEConfig* m_veConfig = nullptr;
};

// Nothing in the system sets or sends these fields: the record carries them
// for the migration's far end only, and its element form is empty.
class KRA_EXPORT KRAV2PMigrateOptions {
public:
    KRADistribution distribution;
    std::vector<std::string> paths;
    std::string partition;
    std::vector<KRAService> services;
};

// force always (0 or 1), nostart as an empty element only when set, remove
// as an integer only when set. Reading takes force and remove as booleans
// (remove 5 reads back as 1); an absent remove leaves the field. 0.
template <>
class KRA_EXPORT KRAValueSerializer<KRAV2VMigrateOptions> {
public:
    int putValue(KRAMessageIterator* it, const KRAV2VMigrateOptions& options);
    int getValue(KRAMessageIterator* it, KRAV2VMigrateOptions* options);
};

// Written in the order ve_config (when set), keep_dst, exclude{path...}
// (even when empty), service{name}..., quota{partition{name}} (when a
// partition is set). Reading first gives a record without a configuration
// a new empty one; a present ve_config that does not parse, or a service
// without name, gives -1.
template <>
class KRA_EXPORT KRAValueSerializer<KRAP2VMigrateOptions> {
public:
    int putValue(KRAMessageIterator* it, const KRAP2VMigrateOptions& options);
    int getValue(KRAMessageIterator* it, KRAP2VMigrateOptions* options);
};

// Writes and reads nothing. 0.
template <>
class KRA_EXPORT KRAValueSerializer<KRAV2PMigrateOptions> {
public:
    int putValue(KRAMessageIterator*, const KRAV2PMigrateOptions&) { return 0; }
    int getValue(KRAMessageIterator*, KRAV2PMigrateOptions*) { return 0; }
};
