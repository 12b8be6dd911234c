// The metadata stored with every backup: whose backup it is (the VE id, the
// VE configuration at the time of the backup, the client node that asked for
// it), kept by a store as an opaque blob: the encoded bytes of a message.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-backup/KRABackupRecords.h"

#include <string>

class KRAVEConfig;

class KRA_EXPORT KRABackupMetaData {
public:
    virtual ~KRABackupMetaData() {}
    // Writes the blob into *out; 0 or -1.
    virtual int get(std::string* out) const = 0;
    // Reads the record from blob; 0 or -1.
    virtual int set(const std::string& blob) = 0;
};

// The configuration is never null. A borrowed one belongs to the caller and
// is read and written in place; an owned one is released with the record. A
// copy of the record always owns a copy of its own, so records that share
// nothing release exactly what each holds.
class KRA_EXPORT KRAVEBackupMetaData : public KRABackupMetaData {
public:
    // veid 0, no client node, an owned empty configuration.
    KRAVEBackupMetaData();
    // borrow keeps the caller's config, else the record takes a copy; a
    // null config gives an owned empty one whatever borrow says.
    KRAVEBackupMetaData(int veid, KRAVEConfig* config, bool borrow);
    KRAVEBackupMetaData(const KRAVEBackupMetaData& other);
    KRAVEBackupMetaData& operator=(KRAVEBackupMetaData other);
    ~KRAVEBackupMetaData() override;

    void swap(KRAVEBackupMetaData& other);

    // A "data" message of the default form holding veid, ve_config and the
    // client node, as its own bytes; -1 only when the bytes cannot be made.
    int get(std::string* out) const override;
    // Any registered message form. Fields read before a failing step keep
    // their new values; bytes that are no message change nothing.
    int set(const std::string& blob) override;

    KRAVEConfig* config() const { return m_config; }
    bool borrowed() const { return m_borrowed; }

    int veid = 0;
    KRABackupNodeInfo node;

private:
    KRAVEConfig* m_config;
    bool m_borrowed;
};
