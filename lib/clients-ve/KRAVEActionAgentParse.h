// The one writer of VE configurations into messages: every set command,
// sample configuration, saved configuration and serialised configuration
// turns a KRAVEConfig into elements here. KRAVEInfoAgent::parseVEConfig is
// its reader.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <set>
#include <string>

class KRAInterfaceRate;
class KRAMessageIterator;
class KRAVEConfig;
class KRAVMString;
class KRAVOC;

class KRA_EXPORT KRAVEActionAgentParse {
public:
    // Appends config's items as children of the element at out, in the
    // fixed order of the configuration form, and leaves out there. With a
    // filter element that has children only the items it names are written
    // (by their element names; "nbh" stands for the four neighbourhood
    // items). vocabulary (may be null) decides the address form; with
    // checkFeatures the offline items also need their node features. Never
    // fails: a value that cannot be written is left out.
    static void addVEConfig(const KRAVEConfig& config, KRAMessageIterator* out,
                            KRAMessageIterator* filter, const KRAVOC* vocabulary,
                            bool checkFeatures);
    // One elementId child per entry; a list that was emptied writes one
    // empty elementId child instead.
    static void addConfigVMStringList(KRAMessageIterator* out,
                                      const KRAOffsetArray<KRAVMString>& list, int elementId);
    // One "interface" {name, id, class, rate} per entry; an emptied list
    // writes one empty elementId child.
    static void addConfigRates(KRAMessageIterator* out,
                               const KRAComplexOffsetArray<KRAInterfaceRate>& rates, int elementId);
    // One "ip" (namespace types) per address, in sorted order.
    static void addIPAddresses(const std::multiset<std::string>& addresses,
                               KRAMessageIterator* out);
};
