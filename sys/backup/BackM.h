// The node's local backups: a VE backed up, its backups listed, searched,
// described, restored and removed, and the backup tools' configuration read
// and written, all by the platform's backup tools (krbackup makes backups,
// krrestore does the rest). A backup lives on a backup node: this node, a
// node reached over ssh as the user krbackup, or one reached from inside the
// Service VE through krshellcon. Exported for programs outside the library;
// nothing here calls it.
//
// Tags, node ids and hosts reach the tools' vectors as words of their own
// and are refused before anything runs when a tool could read them as an
// option or split them. A backup node's host key is remembered in one
// known-hosts file of the agent and checked on every later run.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/clients-backup/KRABackupRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CallBack;
class KRARawConfig;
class KRAVEConfig;

// A backup node. Nodes are equal when their ids are.
class KRA_EXPORT BNode {
public:
    enum : int { kLocal = 0, kSsh = 1, kServiceVE = 2 };

    BNode() = default;

    bool isempty() const { return id.empty(); }
    bool operator==(const BNode& other) const { return id == other.id; }

    // This node's host name, or the official name the resolver gives it.
    static void getLocalNodeID(std::string& id);

    std::string id; // as the backup tools know it; empty: not given
    int kind = kLocal;
    std::string host; // of a node reached over ssh
};

// One backup as the tools report it.
class KRA_EXPORT Backup {
public:
    Backup() = default;

    bool isempty() const { return id.empty(); }
    void clear() { id.clear(); }
    bool equalNodeVE(const Backup& other) const { return veid == other.veid && node == other.node; }
    // This time minus the other's, held at the long's limits.
    long compareTime(const Backup& other) const;

    std::string id; // the tag
    long time = 0;
    int64_t size = 0;
    KRABackupType type = KRA_BACKUP_NOT_SPECIFIED;
    int veid = -1;
    BNode node;
    int count = 0; // backups the latest-only listing folded into this one
};

// Shell patterns a backup's VE must match; empty matches anything.
class KRA_EXPORT MetaInfo {
public:
    bool isEmpty() const { return ip.empty() && hostname.empty(); }

    std::string ip;       // one of the VE's addresses
    std::string hostname; // the VE's host name
};

// What a search keeps: the patterns, the VEs and the creation times, both
// bounds inclusive.
class KRA_EXPORT SearchOptions : public MetaInfo {
public:
    IDRangeArray veids;
    int timeFrom = 0;
    int timeTo = 0;
};

// Results are 0 or negative, the failure text the last error.
class KRA_EXPORT BackM {
public:
    // Flags of backup.
    enum : int { kCompress = 1, kBackground = 2, kRemoveOld = 4 };
    // Flag of list.
    enum : int { kLatestOnly = 1 };

    // Backs veid up; backup is the previous one (removed with kRemoveOld)
    // and becomes the new one, except for a node in the Service VE. -1 for
    // a type other than full, base or incremental; -3 otherwise.
    static int backup(int veid, KRABackupType type, const BNode& node, int flags, Backup& backup);
    // Appends the backups of veid (0: all) on node, each tag's in turn; an
    // exit code 2 is success. -4 with "Can't list: %s".
    static int list(int veid, const BNode& node, int flags, std::vector<Backup>& out,
                    const std::vector<std::string>& tags);
    // Appends the node's backups that options keep; progress gets a
    // searchReport per backup looked at. A backup whose VE configuration
    // cannot be read is left out.
    static int search(const BNode& node, const SearchOptions& options, std::vector<Backup>& out,
                      CallBack* progress);
    // The VE configuration stored in the backup. -4 when the tool fails or
    // prints nothing, -1 when its output is no configuration.
    static int getVEInfo(const Backup& backup, std::unique_ptr<KRAVEConfig>& config);
    // Restores veid from the backup (kBackground: not waited for); -4.
    static int restore(int veid, const Backup& backup, int flags);
    // Removes the backup (flag: and the ones before it); -2.
    static int remove(int veid, const Backup& backup, int flag);
    // The backup tools' configuration; -1 when it cannot be read.
    static int getconf(const BNode& node, std::unique_ptr<KRARawConfig>& config);
    // Writes it when every key is a parameter of the vocabulary's category
    // kr_backup and no value holds a line break; -5 otherwise, nothing
    // written.
    static int setconf(const BNode& node, const KRARawConfig& config);
    // "Process <name> (<i> of <n>)".
    static std::string searchReport(const std::string& name, int i, int n);
};
