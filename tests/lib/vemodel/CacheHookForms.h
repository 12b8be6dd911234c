// Message forms of VE configurations, QoS alerts and node configurations
// for the client VE cache's subscription readers, as the VE and node
// management clients fill them in the message hooks; used by the cache tests
// and the cache events fuzz target.
#pragma once

#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "msg/KRABinary.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <vector>

namespace kraclientcache {

// The vocabulary that gives alert names their definitions.
inline const KRAVOC* alertVocabulary()
{
    static KRAVOCLocal* vocabulary = [] {
        std::string text = "<packet><data><system><category><id>qos</id></category>"
                           "<parameter><id>vocversion</id><data>cache-test</data></parameter>"
                           "</system></data></packet>";
        std::vector<char> bytes(text.begin(), text.end());
        bytes.push_back('\0');
        auto* message = new KRABinary;
        if (message->fromText(bytes.data(), nullptr) != 0) {
            message->destroy();
            message = nullptr;
        }
        auto* made = new KRAVOCLocal; // lives as long as the process
        made->reset(message);
        return made;
    }();
    return vocabulary;
}

inline KRAQOSAlert makeAlert(const std::string& name, int type)
{
    return KRAQOSAlert(KRAQOS(name.c_str(), alertVocabulary(), 0, 0, 0), type, 0);
}

// Test forms. A configuration is its hostname (a hostname "broken" is set
// and then refused, as a reader that fails half way would). Alerts are
// alert{name,type} items; the node configuration is parameter{name,value}
// items.
inline int readConfig(KRAMessageIterator* cursor, KRAVEConfig& config, KRANode*, bool, bool)
{
    std::string text;
    if (cursor->getValue(&text, "hostname") != 0)
        return 0;
    if (config.setHostname(text.c_str()) != 0)
        return -1;
    return text == "broken" ? -1 : 0;
}

inline int readAlerts(KRAMessageIterator* cursor, KRAOffsetArray<KRAQOSAlert>& alerts, KRANode*)
{
    if (cursor->firstChild("alert") != 0)
        return 0;
    int result = 0;
    do {
        std::string name;
        int type = 0;
        if (cursor->getValue(&name, "name") != 0 || cursor->getValue(&type, "type") != 0 ||
            alerts.push_back(makeAlert(name, type)) != 0)
            result = -1;
    } while (result == 0 && cursor->nextSibling("alert") == 0);
    cursor->seekUp();
    return result;
}

inline int readKRConfig(KRAMessageIterator* cursor, KRADirectKRConfigPacker& packer)
{
    if (cursor->firstChild("parameter") != 0)
        return 0;
    int result = 0;
    do {
        std::string name;
        std::string value;
        if (cursor->getValue(&name, "name") != 0 || cursor->getValue(&value, "value") != 0)
            result = -1;
        else
            packer.setParameter(name.c_str(), value.c_str());
    } while (result == 0 && cursor->nextSibling("parameter") == 0);
    cursor->seekUp();
    return result;
}

// Fills the three reader entries for a scope and empties them again.
struct ReaderHooks {
    ReaderHooks()
    {
        KRAVEMessageHooks::table().parseVEConfigHook = readConfig;
        KRAVEMessageHooks::table().parseVEAlertsHook = readAlerts;
        KRAVEMessageHooks::table().parseKRConfigHook = readKRConfig;
    }
    ~ReaderHooks()
    {
        KRAVEMessageHooks::table().parseVEConfigHook = nullptr;
        KRAVEMessageHooks::table().parseVEAlertsHook = nullptr;
        KRAVEMessageHooks::table().parseKRConfigHook = nullptr;
    }
};

} // namespace kraclientcache
