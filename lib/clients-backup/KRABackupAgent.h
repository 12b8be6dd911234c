// The client proxy of VE backups: every call becomes one command to the
// backup operator "backm" of the node the proxy was built with. A restore
// between two nodes whose client node runs a Linux agent of version 3 is
// the one exception: it runs as a multi-step request over both nodes
// (KRARestoreHandler). Backup ids, VE sets and client nodes are sent as
// given; only the calls whose outputs the answer needs refuse a null one.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRABackup.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;
class KRAVEBackupListFilter;

class KRA_EXPORT KRABackupAgent : public KRARequestModificatorImpl<KRABackup>,
                                  public virtual KRABackup {
public:
    typedef std::vector<std::pair<std::string, std::string>> Parameters;

    explicit KRABackupAgent(KRANodeGeneric* node);
    ~KRABackupAgent() override;

    // backup_ve: veid for a set of one id, else ve_list (the packet's own
    // VE rights stay), the options, the second node as the client node
    // (left out when it is the proxy's node). The first node is unused.
    int backup(const IDRangeArray& ves, KRANode* node, KRANode* client,
               const KRABackupOptions& options, std::vector<KRAVEBackup>* result) override;
    // The two-node restore when the client node's vocabulary says platform
    // "Linux" and a krversion beginning with '3' and the two nodes have
    // different agent addresses; it needs a pending asynchronous handler
    // (-6 and nothing sent without one). Otherwise one restore with the
    // client node. A null node: -6; a client vocabulary without platform or
    // krversion: -1; nothing sent either way.
    int restore(int veid, KRANode* node, KRANode* client, const std::string& id) override;
    // selective_restore: one Base64 path per path. The first node is unused.
    int selectiveRestore(int veid, KRANode* node, KRANode* client, const std::string& id,
                         const std::vector<std::string>& paths,
                         const KRASelectiveRestoreOptions& options) override;
    int list(int veid, const KRABackupNodeInfo& client, std::vector<KRAVEBackup>* result,
             bool latest, const std::vector<std::string>& ids) override;
    int remove(int veid, const KRABackupNodeInfo& client, const std::string& id,
               bool prev) override;
    // options holds only what is given: non-empty texts, VE bounds other
    // than INT_MAX, dates other than 0.
    int search(const KRABackupNodeInfo& client, std::vector<KRAVEBackup>* result,
               const std::string& hostname, const std::string& ip, int startVeid, int endVeid,
               long startDate, long endDate) override;
    // *config must outlive an asynchronous request. Null: -6, nothing sent.
    int getVEInfo(const KRAVEBackup& backup, KRAVEConfig* config, bool global) override;
    // Null: -6, nothing sent.
    int getNodeID(std::string* id) override;
    int backup(const IDRangeArray& ves, const KRABackupNodeInfo& client,
               const KRABackupOptions& options, std::vector<KRAVEBackup>* result) override;
    int restore(int veid, const KRABackupNodeInfo& client, const std::string& id) override;
    // The values travel Base64 and never enter a log text.
    int setConf(const KRABackupNodeInfo& client, const Parameters& parameters) override;
    // Appends to *parameters. Null: -6, nothing sent.
    int getConf(const KRABackupNodeInfo& client, Parameters* parameters) override;

    KRABackup* getThis() override { return this; }

    // The two halves of the two-node restore: restore with node{server} on
    // the node that holds the backup, restore with node{id, client} on the
    // node that receives it.
    int restoreServerPart(int veid, const KRABackupNodeInfo& server, const std::string& id);
    int restoreClientPart(int veid, const KRABackupNodeInfo& client, const std::string& id);

    // The filter into a new child id (0: the current element): VE bounds,
    // dates, ip, hostname and latest when set, then one id per backup id;
    // the node is not carried. -1 when the child cannot be made or left.
    static int serializeListFilter(const KRAVEBackupListFilter& filter, KRAMessageIterator* it,
                                   int id);
    // From the first child id (0: the current element): present fields
    // replace theirs, latest is whether it is present, ids are appended.
    // -1 when the child is absent (the filter untouched) or cannot be left.
    static int deserializeListFilter(KRAMessageIterator* it, KRAVEBackupListFilter* filter, int id);

    // get_veinfo's answer: ve/config read into the caller's configuration
    // with the lists replaced and QoS names unknown to the node skipped.
    // An answer without either leaves it alone (0). Holds a reference on
    // node, whose vocabulary it reads, until it goes.
    class KRA_EXPORT KRAVEConfigParser : public KRARequestComplexAnswer {
    public:
        KRAVEConfigParser(KRAVEConfig& config, KRANode* node);
        ~KRAVEConfigParser() override;
        KRAVEConfigParser(const KRAVEConfigParser&) = delete;
        KRAVEConfigParser& operator=(const KRAVEConfigParser&) = delete;
        int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    private:
        KRAVEConfig& m_config;
        KRANode* m_node;
    };

    // getconf's answer: each parameter{id, value (Base64)} appended; one
    // without either ends the parse with -1, the earlier ones stay.
    class KRA_EXPORT KRABackupConfigParser : public KRARequestComplexAnswer {
    public:
        explicit KRABackupConfigParser(Parameters& parameters) : m_parameters(parameters) {}
        int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    private:
        Parameters& m_parameters;
    };

    // get_node_id's answer: node/id, required.
    class KRA_EXPORT KRANodeIDParser : public KRARequestComplexAnswer {
    public:
        explicit KRANodeIDParser(std::string& id) : m_id(id) {}
        int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    private:
        std::string& m_id;
    };

    // setconf's parameter{id, value (Base64)} of one pair, at the cursor.
    class KRA_EXPORT SerializeConfigParam {
    public:
        explicit SerializeConfigParam(KRAMessageIterator* it) : m_it(it) {}
        void operator()(const std::pair<std::string, std::string>& parameter) const;

    private:
        KRAMessageIterator* m_it;
    };

private:
    // backup_ve and backup: what differs is the command and how the client
    // node is written, after the VEs and the options.
    template <class PutClient>
    int sendBackup(int command, const IDRangeArray& ves, const KRABackupOptions& options,
                   std::vector<KRAVEBackup>* result, PutClient putClient);
    // The one restore command with the client node, as the operator takes it
    // when this library does not drive both nodes.
    int restoreOnNode(int veid, KRANode* client, const std::string& id);
};

// The backups of a backup_ve, backup, list or search answer: one record per
// backup child, appended to the list when one is given. A backup without
// id ends the parse with -1; the records before it stay.
class KRA_EXPORT KRABackupVEsParser : public KRARequestComplexAnswer {
public:
    explicit KRABackupVEsParser(std::vector<KRAVEBackup>* list) : m_list(list) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAVEBackup>* m_list;
};
