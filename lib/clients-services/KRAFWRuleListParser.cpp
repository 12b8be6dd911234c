#include "lib/clients-services/KRAFWRuleListParser.h"

#include "lib/clients-services/KRAFWRule.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <utility>

using namespace kralib_nodeaccess;
using kralib_clients::hasChild;
using kralib_clients::inChild;

namespace {

// An optional pair element (an address or a port range): absent is 0 and
// leaves pair alone; present, its first child is required and its second
// optional.
template <class T>
int readPair(KRAMessageIterator* it, int element, int firstId, int secondId, std::pair<T, T>& pair)
{
    if (!hasChild(it, element))
        return 0;
    return inChild(it, element, [&] {
        if (it->getValue(&pair.first, firstId) != 0)
            return -1;
        it->getValue(&pair.second, secondId);
        return 0;
    });
}

// One "rule" at the cursor into rule, which holds the defaults.
int readRule(KRAMessageIterator* it, KRAFWRule& rule)
{
    if (it->getValue(&rule.name, EL_NAME) != 0 || it->getValue(&rule.protocol, EL_PROTOCOL) != 0)
        return -1;
    it->getValue(&rule.chain, EL_CHAIN);
    it->getValue(&rule.policy, EL_POLICY);
    it->getValue(&rule.allowed, EL_ALLOWED);
    it->getValue(&rule.inputIface, EL_INPUT_IFACE);
    it->getValue(&rule.outputIface, EL_OUTPUT_IFACE);
    if (readPair(it, EL_SRC_ADDR, EL_HOST, EL_MASK, rule.srcAddr) != 0 ||
        readPair(it, EL_DST_ADDR, EL_HOST, EL_MASK, rule.dstAddr) != 0 ||
        readPair(it, EL_SRC_PORTS, EL_FIRST_PORT, EL_LAST_PORT, rule.srcPorts) != 0 ||
        readPair(it, EL_DST_PORTS, EL_FIRST_PORT, EL_LAST_PORT, rule.dstPorts) != 0)
        return -1;
    return 0;
}

} // namespace

int KRAFWRuleListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return kralib_clients::forEachChild(reply, EL_RULE, [&] {
        KRAFWRule rule;
        if (readRule(reply, rule) != 0)
            return -1;
        m_rules.push_back(rule);
        return 0;
    });
}
