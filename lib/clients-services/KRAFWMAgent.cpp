/*
 * Sends "fwm" commands, each through send(), which owns the answer parser and writes the VE id.
 * For set and delete it also nests the rule as a "rule" element, whose address and port
 * sub-elements serializeFWRule builds. get and is_enabled read the answer into caller storage, and
 * a null output is refused before anything is sent.
 */
#include "lib/clients-services/KRAFWMAgent.h"

#include "lib/clients-services/KRAFWRule.h"
#include "lib/clients-services/KRAFWRuleListParser.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_nodeaccess;

KRAFWMAgent::KRAFWMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAFWM>(node, "fwm")
{}

KRAFWMAgent::~KRAFWMAgent()
{}

int KRAFWMAgent::get(int veid, std::vector<KRAFWRule>* rules)
{
    // The answer would be written through the pointer, possibly on the
    // loop thread.
    if (!rules)
        return setInvalidParamsErr();
    // The list parser writes into *rules, so the vector must outlive an asynchronous request.
    return send(EL_GET, veid, nullptr, new KRAFWRuleListParser(*rules));
}

int KRAFWMAgent::set(int veid, const KRAFWRule& rule)
{
    return send(EL_SET, veid, &rule, nullptr);
}

int KRAFWMAgent::deleteRule(int veid, const KRAFWRule* rule)
{
    // A null rule sends the command with the VE id alone.
    return send(EL_DELETE, veid, rule, nullptr);
}

int KRAFWMAgent::is_enabled(int veid, bool* enabled)
{
    if (!enabled)
        return setInvalidParamsErr();
    // The answer's status element is read into *enabled as a bool.
    return send(EL_IS_ENABLED, veid, nullptr, new KRASimpleTypeParser<bool>(*enabled, EL_STATUS));
}

int KRAFWMAgent::enable(int veid)
{
    return send(EL_ENABLE, veid, nullptr, nullptr);
}

int KRAFWMAgent::disable(int veid)
{
    return send(EL_DISABLE, veid, nullptr, nullptr);
}

int KRAFWMAgent::send(int command, int veid, const KRAFWRule* rule, KRARequestComplexAnswer* answer)
{
    // Holding answer frees it if openCommand fails; release() hands it over only once a packet
    // exists.
    std::unique_ptr<KRARequestComplexAnswer> held(answer);
    KRAMessageIteratorPtr it = openCommand(*this, command);
    if (!it)
        return -1;
    it->putValue(veid, EL_VEID);
    if (rule)
        serializeFWRule(it.get(), *rule);
    return endCommandWithAnswer(held.release());
}

void KRAFWMAgent::serializeFWRule(KRAMessageIterator* it, const KRAFWRule& rule)
{
    // If the rule element cannot be made, the function returns before seekUp, and the command goes
    // out with only the VE id.
    if (it->newChild(EL_RULE, 0) != 0)
        return;
    // Name and protocol are written unconditionally; every other field passes through a helper or
    // a check first.
    it->putValue(rule.name, EL_NAME);
    it->putValue(rule.protocol, EL_PROTOCOL);
    putNonEmpty(it, EL_CHAIN, rule.chain);
    putNonEmpty(it, EL_POLICY, rule.policy);
    putFlag(it, EL_ALLOWED, rule.allowed);
    putNonEmpty(it, EL_INPUT_IFACE, rule.inputIface);
    putNonEmpty(it, EL_OUTPUT_IFACE, rule.outputIface);
    serializeAddress(it, EL_SRC_ADDR, rule.srcAddr);
    serializeAddress(it, EL_DST_ADDR, rule.dstAddr);
    serializePorts(it, EL_SRC_PORTS, rule.srcPorts);
    serializePorts(it, EL_DST_PORTS, rule.dstPorts);
    // Climbs back from the rule element to the command element.
    it->seekUp();
}

void KRAFWMAgent::serializeAddress(KRAMessageIterator* it, int element,
                                   const std::pair<std::string, std::string>& address)
{
    // An empty host drops the whole address element, so a mask given without a host is not sent.
    if (address.first.empty() || it->newChild(element, 0) != 0)
        return;
    it->putValue(address.first, EL_HOST);
    putNonEmpty(it, EL_MASK, address.second);
    it->seekUp();
}

void KRAFWMAgent::serializePorts(KRAMessageIterator* it, int element,
                                 const std::pair<int, int>& ports)
{
    // A last port alone names no range: without a first port nothing goes.
    if (ports.first == -1 || it->newChild(element, 0) != 0)
        return;
    // For example, (80, -1) sends only first port 80, (1000, 2000) sends both ports, and (-1, 90)
    // was already dropped above.
    it->putValue(ports.first, EL_FIRST_PORT);
    if (ports.second != -1)
        it->putValue(ports.second, EL_LAST_PORT);
    it->seekUp();
}
