// The client proxy of VE information: every call becomes one command to
// the operator "vem" on the proxy's node (the alerts go to the operators
// "ubcs" and "ve_quota"). It is also the one reader of VE configurations
// and alert lists from messages: ve_info answers, configuration
// subscriptions, sample and saved configurations all turn elements into a
// KRAVEConfig here. KRAVEActionAgentParse::addVEConfig is its writer.
// Programs construct the proxy themselves and own it; node initialisation
// reaches it through the client factory hook.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAVEInfo.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <string>
#include <vector>

class KRACapabilityList;
class KRAIPAddress;
class KRAInterfaceRate;
class KRAMessageIterator;
class KRANode;
class KRANodeGeneric;
class KRAQOS;
class KRAQOSAlert;
class KRAVEConfig;
class KRAVMString;
class KRAVOC;
struct KRARequestErrorData;

class KRA_EXPORT KRAVEInfoAgent : public KRARequestModificatorImpl<KRAVEInfo>,
                                  public virtual KRAVEInfo {
public:
    explicit KRAVEInfoAgent(KRANodeGeneric* node);
    ~KRAVEInfoAgent() override;

    // Results: synchronous calls 0 when the answer was read, else -1 with
    // the failure as the last error; asynchronous calls 0 once sent. A
    // null result pointer is refused before anything is sent: -1 where the
    // interface fixes it, -6 (invalid parameters) for the list, the
    // resource-counter record, the private value and the respond text.

    // ve_info for every VE of list: state, transition and configuration.
    // mask picks configuration options when the node's vocabulary offers
    // them (0xffffff: the whole configuration).
    int getVEInfoList(KRAVECoreList* list, unsigned int mask) override;
    // get_alerts of the disk-quota and resource-counter operators,
    // appended to the alert lists of the listed VEs.
    int getVEQuotaAlerts(KRAVECoreList* list) override;
    int getVEUbcAlerts(KRAVECoreList* list) override;
    int getNetInfo(int veid, KRANetInfo* info) override;
    // *info is replaced only by a whole answer.
    int getUBC(int veid, KRAUBCInfo* info) override;
    // Script bodies, private values and respond texts travel in Base64;
    // script types and value names go out as given (the operator judges
    // them). An empty type or value is left out.
    int setScript(int veid, const std::string& type, const std::string& body) override;
    int getScript(int veid, std::vector<KRAVEScript>* scripts, const std::string& type) override;
    int delScript(int veid, const std::string& type) override;
    int getQuota(int veid, KRAVEQuota* quota) override;
    int setUGIDQuota(int veid, const KRAUGIDQuotaGracePeriod& grace) override;
    int getUGIDQuota(int veid, KRAUGIDQuotaGracePeriod* grace, const std::string& type) override;
    int setUGIDQuota(int veid, const KRAUGIDQuotaLimits& limits) override;
    int getUGIDQuota(int veid, KRAUGIDQuotaLimits* limits, const std::string& type,
                     int id) override;
    int putPrivate(int veid, const std::string& name, const std::string& value) override;
    int getPrivate(int veid, const std::string& name, std::string* value) override;
    // veid kNoVE sends no veid.
    int setRespond(const std::string& respond, const std::string& protocol, int veid) override;
    int getRespond(std::string* respond, const std::string& protocol, int veid) override;
    // The remote check of QoS values against the vocabulary's formulas;
    // violations are appended to result.
    int validate(std::vector<KRAVEValidation>* result, const KRAQOSList& qos) override;
    int determineVE(int* veid, const std::string& ip) override;

    KRAVEInfo* getThis() override { return this; }

    // The respond operations' stand-in for "no VE".
    static constexpr int kNoVE = 0x7fffffff;

    // The common body of the two alert operations: target is the operator.
    int getVEAlerts(const char* target, KRAVECoreList* list);

    // The local check, run in the calling process with voc's formulas:
    // violations are appended to result and give 0. -1 for an empty list;
    // a checker that cannot read its formulas gives its code, its error
    // record copied to error (may be null). "avnumproc" is checked as half
    // of "numproc" when the list lacks it.
    int validate(std::vector<KRAVEValidation>* result, const KRAVOC& voc, const KRAQOSList& qos,
                 KRARequestErrorData* error);

    // Writes each QoS value it is applied to as qos {id, hard, soft only
    // for a two-value parameter} under the cursor's element.
    class KRA_EXPORT SerializeQOS {
    public:
        explicit SerializeQOS(KRAMessageIterator* cursor) : m_cursor(cursor) {}
        void operator()(const KRAQOS& qos) const;

    private:
        KRAMessageIterator* m_cursor;
    };

    // Appends the "alert" children of the element at in to alerts; names
    // resolve through node's vocabulary (node may be null: the process
    // vocabulary) and unknown names are skipped. -1 for an alert without
    // id; the alerts read before it stay. Never clears the list.
    static int parseVEAlerts(KRAMessageIterator* in, KRAOffsetArray<KRAQOSAlert>& alerts,
                             KRANode* node);

    // Reads the children of the element at in into config; 0, leaving in
    // there. With replaceLists the record's lists are replaced by those
    // read (QoS values are only ever merged). QoS names resolve through
    // node's vocabulary (node may be null: the process vocabulary); with
    // checkQoS names without a definition there are skipped. -1 for a qos
    // without id, a kept qos without hard, an os_template without name or
    // a template without name: what was read before stays, and in is left
    // inside the failing child.
    static int parseVEConfig(KRAMessageIterator* in, KRAVEConfig& config, KRANode* node,
                             bool replaceLists, bool checkQoS);

    // The list readers. Any elementId child replaces the whole list (an
    // empty one just clears it); empty values and repeats are skipped.
    static void setConfigVMStringList(KRAMessageIterator* in, KRAOffsetArray<KRAVMString>& list,
                                      int elementId, bool replace);
    // "address" {ip, netmask} items, else plain "ip" items, replace the list;
    // an address without ip is skipped, and an address text is kept once.
    static void setIPAddressList(KRAMessageIterator* in, KRAOffsetArray<KRAIPAddress>& list,
                                 bool replace);
    // "interface" items {id or name, class, rate} replace the list.
    static void setConfigRates(KRAMessageIterator* in,
                               KRAComplexOffsetArray<KRAInterfaceRate>& rates, int elementId,
                               bool replace);
    // elementId items {id, value} are merged into the list (replacing the
    // same identifier); with replace the list is emptied first.
    static void setCapabilities(KRAMessageIterator* in, KRACapabilityList& list, int elementId,
                                bool replace);
};
