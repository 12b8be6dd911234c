// The one reader of VE configurations from messages: ve_info answers,
// configuration subscriptions, sample and saved configurations all turn
// elements into a KRAVEConfig here. KRAVEActionAgentParse::addVEConfig is
// its writer.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

class KRACapabilityList;
class KRAIPAddress;
class KRAInterfaceRate;
class KRAMessageIterator;
class KRANode;
class KRAVEConfig;
class KRAVMString;

class KRA_EXPORT KRAVEInfoAgent {
public:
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
