// The client proxy of the hardware node: every call becomes one command to
// the operator "hwm" on the proxy's node. It reads the node's VE
// identifiers and platform configuration (and writes the latter within the
// limits of the node vocabulary), manages sample and split VE
// configurations, ssh keys, traffic shaping and redirect services,
// describes disks, system and network, fetches logs and reboots the node.
// The functionality registry hands it out for remote nodes; node
// initialisation and the migration handler build it directly.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAKRIPRange;
class KRAKRNetIFaceClass;
class KRAKRNetInterface;
class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRAHWMAgent : public KRARequestModificatorImpl<KRAHWM>, public virtual KRAHWM {
public:
    explicit KRAHWMAgent(KRANodeGeneric* node);
    ~KRAHWMAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // posted. A null result pointer is refused with -6 and nothing is sent,
    // except where noted.

    // Adds the node's VE identifiers to ids (kept as they are); an
    // identifier outside the reply's VE rights breaks the reply.
    int getVEIDList(IDRangeArray* ids) override;
    // Reads the node configuration into packer.
    int getKRConfig(KRADirectKRConfigPacker* packer) override;
    // Sends the keys of config that the vocabulary category "kr_global"
    // lists as writable and that have a value; after "ok" the whole config
    // goes into the node's client VE cache. -1 with nothing sent and the
    // last error unchanged on a node that is not a hardware node, without a
    // vocabulary or without that category.
    int setKRConfig(const KRAKRConfig& config) override;

    // VE and template migration; served by the migration handler.
    int migrate(const std::string& dst, const std::vector<std::pair<int, int>>& ves, bool force,
                bool nostart, int remove, const std::string& type) override;
    int migrate(const std::string& dst, const KRAOffsetArray<KRATemplate>& templates, bool force,
                bool nostart, int remove) override;

    // getSshKeys and setSshKeys of the agent's own user "kragent".
    int getAgentSshKeys(KRASshKeys* keys) override;
    int setAgentSshKeys(const KRASshKeys& keys) override;
    // Appends the node's partitions.
    int getDisk(std::vector<KRAHNPartition>* partitions) override;
    int getSystem(KRASystemInfo* info) override;
    int getNetwork(KRANetwork* network) override;
    // directly: the log text itself (Base64 on the wire) into *log;
    // otherwise the path of the log on the node. Zero times and count and
    // an empty name are not sent.
    int getLog(std::string* log, bool directly, const std::string& name, long startTime,
               long endTime, int records) override;
    int getKRNet(KRAKRNet* net) override;
    // The traffic classes with counters of net are never sent.
    int setKRNet(const KRAKRNet& net) override;
    // Adds the samples named (all when names is null; the special ones
    // with special) to samples. A null map: -1, nothing sent.
    int getSampleConf(vptr_map<std::string, KRAVEConfig>* samples,
                      const std::vector<std::string>* names, bool special) override;
    int setSampleConf(const KRAVEConfig& config, const std::string& name,
                      const std::string& comment, bool force) override;
    int delSampleConf(const std::string& name) override;
    int renameSampleConf(const std::string& name, const std::string& newName, bool force) override;
    // The configuration split to number parts of the node. A null config:
    // -1, nothing sent.
    int getSplitConf(KRAVEConfig* config, int number) override;
    // shutdown: the node stops instead of restarting.
    int reboot(bool shutdown) override;
    // The key texts travel only in packets: never in error texts or logs.
    int getSshKeys(const std::string& type, KRASshKeys* keys) override;
    int setSshKeys(const std::string& type, const KRASshKeys& keys) override;
    // Appends the node's redirect services.
    int getRedirectServices(std::vector<KRARedirectService>* services) override;
    int setRedirectServices(const std::vector<KRARedirectService>& services) override;

    // The migration commands the migration handler sends, outside the
    // interface: VE pairs (source, destination identifier) or templates,
    // from srcHost to dstHost. remove -1 is not sent; an empty type is not
    // sent.
    int prepare_migration(const std::string& srcHost, const std::string& dstHost,
                          const std::vector<std::pair<int, int>>& ves, const std::string& type);
    int migrate(const std::string& srcHost, const std::string& dstHost,
                const std::vector<std::pair<int, int>>& ves, bool force, bool nostart, int remove,
                const std::string& type);
    int prepare_migration(const std::string& srcHost, const std::string& dstHost,
                          const KRAOffsetArray<KRATemplate>& templates);
    int migrate(const std::string& srcHost, const std::string& dstHost,
                const KRAOffsetArray<KRATemplate>& templates, bool force, bool nostart, int remove);

    KRAHWM* getThis() override { return this; }

    // Reads the parameter items {id, value} under in into packer, ids
    // upper-cased; 0, leaving in where it stood. -1 without any parameter
    // or for an item lacking id or value: items stored before stay, and in
    // is left inside the failing item.
    static int parseKRConfig(KRAMessageIterator* in, KRADirectKRConfigPacker& packer);

    // Writes id, port, dst_veid and default (1 or 0) under out's element.
    static void serializeRedirectService(const KRARedirectService& service,
                                         KRAMessageIterator* out);
    // Reads id, port and dst_veid (each required: -1 at the first missing
    // one, the earlier fields set) and default when present.
    static int deserializeRedirectService(KRARedirectService* service, KRAMessageIterator* in);

    // Applied over a list of VE pairs: one ve_list {source_ve, dest_ve} per
    // pair under the cursor's element, in list order.
    class KRA_EXPORT SerializeVEMVEListItem {
    public:
        explicit SerializeVEMVEListItem(KRAMessageIterator& cursor) : m_cursor(cursor) {}
        void operator()(const std::pair<int, int>& pair);

    private:
        KRAMessageIterator& m_cursor;
    };

    // Applied over the shaped interfaces: interface {name, bandwidth,
    // class...} per interface under the cursor's element.
    class KRA_EXPORT SerializeKRNetIface {
    public:
        explicit SerializeKRNetIface(KRAMessageIterator& cursor) : m_cursor(cursor) {}
        void operator()(const KRAKRNetInterface& iface);

        // class {id, rate, totalrate} per class under the cursor's element.
        class KRA_EXPORT SerializeKRNetClass {
        public:
            explicit SerializeKRNetClass(KRAMessageIterator& cursor) : m_cursor(cursor) {}
            void operator()(const KRAKRNetIFaceClass& netClass);

        private:
            KRAMessageIterator& m_cursor;
        };

    private:
        KRAMessageIterator& m_cursor;
    };

    // Applied over the accounted ranges: range {id, subnet_mask, start_ip,
    // comment when not empty} per range under the cursor's element.
    class KRA_EXPORT SerializeKRIPRange {
    public:
        explicit SerializeKRIPRange(KRAMessageIterator& cursor) : m_cursor(cursor) {}
        void operator()(const KRAKRIPRange& range);

    private:
        KRAMessageIterator& m_cursor;
    };
};
