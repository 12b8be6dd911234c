/*
 * Turns each cluster-service call into one command message: beginCommand opens it and returns an
 * iterator on the command, the helpers add elements below it, and endCommand or
 * endCommandWithAnswer finishes it, the latter with a new answer object built over the caller's
 * output pointers. Requests for data name what they want by empty flag elements. Each nested
 * element is entered with newChild and left with seekUp, so the iterator is back on the command
 * before the next element is written.
 */
#include "lib/request/KRAGlobalAgent.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAGlobalAnswers.h"
#include "lib/request/KRAResourceParse.h"
#include "lib/request/KRASshKeys.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// The writers below skip a command that could not be begun (no memory):
// its send then fails.

// An empty element, written only when on is set.
void flag(KRAMessageIterator* it, const char* name, bool on)
{
    // A false flag writes nothing, so the operator sees the element's absence rather than a false
    // value.
    if (it && on)
        it->putChild(name, "");
}

// A child holding text.
void text(KRAMessageIterator* it, const char* name, const std::string& value)
{
    // The value goes into the new child through an empty path, and seekUp runs only when newChild
    // returned 0, so a child that was not made is never left.
    if (it && it->newChild(name, "") == 0) {
        it->putValue(value, std::string());
        it->seekUp();
    }
}

// The two pools, each in namespace "types" when given.
void pools(KRAMessageIterator* it, const IDRangeArray* vePool, const IDRangeArray* ipPool)
{
    if (!it)
        return;
    // Each pool gets its own element, with the range lists written below it by the resource
    // parser; a null pool is left out entirely.
    if (vePool && it->newChild("ve_pool", "types") == 0) {
        KRAResourceParse::putVERangeList(it, *vePool);
        it->seekUp();
    }
    if (ipPool && it->newChild("ip_pool", "types") == 0) {
        KRAResourceParse::putIPRangeList(it, *ipPool);
        it->seekUp();
    }
}

} // namespace

KRAGlobalAgent::KRAGlobalAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAGlobal>(node, "global")
{}

KRAGlobalAgent::~KRAGlobalAgent()
{}

int KRAGlobalAgent::getNetConfig(std::set<unsigned int>* nameservers,
                                 std::vector<std::string>* searchDomains)
{
    KRAMessageIteratorPtr it(beginCommand("get_config"));
    // Only the parts with an output pointer are asked for, and the answer object receives the same
    // pointers.
    flag(it.get(), "nameservers", nameservers != nullptr);
    flag(it.get(), "search_domains", searchDomains != nullptr);
    return endCommandWithAnswer(new KRAGetNetConfigAnswer(nameservers, searchDomains));
}

int KRAGlobalAgent::setNetConfig(const std::set<unsigned int>* nameservers,
                                 const std::vector<std::string>* searchDomains)
{
    KRAMessageIteratorPtr it(beginCommand("set_config"));
    // The nameservers element is written only for a given set; each address goes out as text
    // through ipToStr in its own nameserver child.
    if (it && nameservers && it->newChild("nameservers", "") == 0) {
        for (unsigned int address : *nameservers)
            text(it.get(), "nameserver", KRAResourceParse::ipToStr(address));
        // Leaves nameservers before search_domains is added, so the two are siblings under the
        // command.
        it->seekUp();
    }
    if (it && searchDomains && it->newChild("search_domains", "") == 0) {
        for (const std::string& domain : *searchDomains)
            text(it.get(), "search_domain", domain);
        it->seekUp();
    }
    return endCommand();
}

int KRAGlobalAgent::getPoolConfig(IDRangeArray* vePool, IDRangeArray* ipPool)
{
    // Shares the get_config command with getNetConfig; the flags pick the pool parts instead of
    // the network parts.
    KRAMessageIteratorPtr it(beginCommand("get_config"));
    flag(it.get(), "ve_pool", vePool != nullptr);
    flag(it.get(), "ip_pool", ipPool != nullptr);
    return endCommandWithAnswer(new KRAGetPoolConfigAnswer(vePool, ipPool));
}

int KRAGlobalAgent::getAllocated(std::vector<KRANodeAllocateInfo>* allocations, bool shrink,
                                 const std::string& nodeId)
{
    KRAMessageIteratorPtr it(beginCommand("get_allocated"));
    flag(it.get(), "shrink", shrink);
    // node_id is sent only when nodeId is non-empty; shrink is a flag, absent when false.
    if (!nodeId.empty())
        text(it.get(), "node_id", nodeId);
    return endCommandWithAnswer(new KRAGetAllocatedAnswer(allocations));
}

int KRAGlobalAgent::addResource(const IDRangeArray* vePool, const IDRangeArray* ipPool,
                                bool replace)
{
    KRAMessageIteratorPtr it(beginCommand("add_resource"));
    pools(it.get(), vePool, ipPool);
    flag(it.get(), "replace", replace);
    return endCommand();
}

int KRAGlobalAgent::delResource(const IDRangeArray* vePool, const IDRangeArray* ipPool)
{
    KRAMessageIteratorPtr it(beginCommand("del_resource"));
    pools(it.get(), vePool, ipPool);
    return endCommand();
}

int KRAGlobalAgent::setMaster(bool force)
{
    KRAMessageIteratorPtr it(beginCommand("set_master"));
    flag(it.get(), "force", force);
    return endCommand();
}

int KRAGlobalAgent::unsetMaster(bool force)
{
    KRAMessageIteratorPtr it(beginCommand("unset_master"));
    flag(it.get(), "force", force);
    return endCommand();
}

int KRAGlobalAgent::addClientNode(const std::string& address, const std::string& name, bool force)
{
    KRAMessageIteratorPtr it(beginCommand("add_node"));
    text(it.get(), "address", address);
    text(it.get(), "name", name);
    flag(it.get(), "force", force);
    return endCommand();
}

int KRAGlobalAgent::delClientNode(const std::string& address)
{
    KRAMessageIteratorPtr it(beginCommand("del_node"));
    // An empty address sends del_node without an address element.
    if (!address.empty())
        text(it.get(), "address", address);
    return endCommand();
}

int KRAGlobalAgent::getClients(std::vector<KRAClientNode>* clients)
{
    // The only command addressed to the operator resourcer instead of global; it carries no
    // elements.
    KRAMessageIteratorPtr it(beginCommand("get_clients", 0, "resourcer"));
    return endCommandWithAnswer(new KRAGetClientsAnswer(clients));
}

int KRAGlobalAgent::uploadCred(const std::string& nodeId, const KRASshKeys& keys)
{
    KRAMessageIteratorPtr it(beginCommand("upload_cred"));
    text(it.get(), "node_id", nodeId);
    // The two keys sit in a cred element below the command, next to node_id.
    if (it && it->newChild("cred", "") == 0) {
        text(it.get(), "key", keys.key);
        text(it.get(), "key2", keys.key2);
        it->seekUp();
    }
    return endCommand();
}

int KRAGlobalAgent::getConflicts(std::vector<KRAClientNodeConflict>* conflicts,
                                 const std::string& nodeId)
{
    KRAMessageIteratorPtr it(beginCommand("get_conflicts"));
    if (!nodeId.empty())
        text(it.get(), "node_id", nodeId);
    return endCommandWithAnswer(new KRAGetConflictsAnswer(conflicts));
}
