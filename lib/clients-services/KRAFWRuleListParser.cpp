#include "lib/clients-services/KRAFWRuleListParser.h"

#include "lib/clients-services/KRAFWRule.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_nodeaccess;
using kralib_clients::hasChild;
using kralib_clients::inChild;

namespace {

// An optional element whose own required child must be there when it is:
// absent is 0 and leaves the field alone, present runs read inside it.
template <class Read>
int readOptional(KRAMessageIterator* it, int element, Read read)
{
    return hasChild(it, element) ? inChild(it, element, read) : 0;
}

int readAddress(KRAMessageIterator* it, int element, KRAFWRule::Address& address)
{
    return readOptional(it, element, [&] {
        if (it->getValue(&address.first, EL_HOST) != 0)
            return -1;
        it->getValue(&address.second, EL_MASK);
        return 0;
    });
}

int readPorts(KRAMessageIterator* it, int element, KRAFWRule::Ports& ports)
{
    return readOptional(it, element, [&] {
        if (it->getValue(&ports.first, EL_FIRST_PORT) != 0)
            return -1;
        it->getValue(&ports.second, EL_LAST_PORT);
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
    if (readAddress(it, EL_SRC_ADDR, rule.srcAddr) != 0 ||
        readAddress(it, EL_DST_ADDR, rule.dstAddr) != 0 ||
        readPorts(it, EL_SRC_PORTS, rule.srcPorts) != 0 ||
        readPorts(it, EL_DST_PORTS, rule.dstPorts) != 0)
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
