/*
 * Parses the reply elements of the cluster listing commands into caller-given containers. The
 * reply cursor moves with firstChild and seekUp, so every successful step down needs a matching
 * step up. forEachChild repeats a read over same-named children and stops at the first -1. Each
 * read builds one record and hands it to append, which drops it when the caller gave no container.
 * The parse still walks and checks the elements even then.
 */
#include "lib/request/KRAGlobalAnswers.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAResourceParse.h"
#include "msg/KRAMessageIterator.h"

namespace {

// Runs read on each child named name in order; stops at the first -1.
// The cursor is back on the parent afterwards. 0 also without such child.
template <class Read>
int forEachChild(KRAMessageIterator* it, const char* name, Read read)
{
    // seekUp is only paired with a successful firstChild, so when there is no first child there is
    // nothing to climb back from.
    if (it->firstChild(name) != 0)
        return 0;
    int result = 0;
    // nextSibling is only asked after read returns 0, so a -1 stops the loop with the cursor still
    // on the failing child.
    do {
        result = read();
    } while (result == 0 && it->nextSibling(name) == 0);
    // This runs after a -1 as well, so callers find the cursor on the parent whatever the outcome.
    it->seekUp();
    return result;
}

template <class T>
void append(std::vector<T>* list, const T& item)
{
    // A null list still lets the caller's loop read and check each element; only the storing is
    // skipped.
    if (list)
        list->push_back(item);
}

} // namespace

int KRAGetNetConfigAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->firstChild("config") != 0)
        return -1;
    // Nameservers are looked for, and required, only when the caller passed a set.
    if (m_nameservers) {
        if (reply->firstChild("nameservers") != 0)
            return -1;
        int result = forEachChild(reply, "nameserver", [this, reply] {
            unsigned int address;
            if (KRAResourceParse::getIP(reply, &address, nullptr) != 0)
                return -1;
            // The set ignores a repeated address, so two equal nameservers leave one entry.
            m_nameservers->insert(address);
            return 0;
        });
        if (result != 0)
            return -1;
        // This climbs from nameservers back to config, so search_domains is found as its sibling.
        reply->seekUp();
    }
    if (!m_domains)
        return 0;
    if (reply->firstChild("search_domains") != 0)
        return -1;
    // A -1 from a bad domain becomes the result; domains read before it stay in the list.
    return forEachChild(reply, "search_domain", [this, reply] {
        std::string domain;
        if (reply->getValue(&domain, std::string()) != 0)
            return -1;
        m_domains->push_back(domain);
        return 0;
    });
}

int KRAGetPoolConfigAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->firstChild("config") != 0)
        return -1;
    // Each pool is required only when its set is given. A broken ip_pool fails the parse after
    // ve_pool was already filled.
    if (m_vePool) {
        if (reply->firstChild("ve_pool") != 0 ||
            KRAResourceParse::getVERangeList(reply, *m_vePool) != 0)
            return -1;
        reply->seekUp();
    }
    if (m_ipPool) {
        if (reply->firstChild("ip_pool") != 0 ||
            KRAResourceParse::getIPRangeList(reply, *m_ipPool) != 0)
            return -1;
        reply->seekUp();
    }
    return 0;
}

int KRAGetAllocatedAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Every result is ignored here: a node without node_id keeps an empty id, and the method
    // returns 0 whatever the reply holds.
    forEachChild(reply, "node", [this, reply] {
        KRANodeAllocateInfo node;
        reply->getValue(&node.nodeId, "node_id");
        forEachChild(reply, "ve", [&node, reply] {
            KRAAllocateVEInfo ve;
            reply->getValue(&ve.veid, "veid");
            // ip_pool is optional per VE. seekUp follows only a successful firstChild, which puts
            // the cursor back on the ve element.
            if (reply->firstChild("ip_pool") == 0) {
                KRAResourceParse::getIPRangeList(reply, ve.ips);
                reply->seekUp();
            }
            node.ves.push_back(ve);
            return 0;
        });
        append(m_allocations, node);
        return 0;
    });
    return 0;
}

int KRAGetClientsAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, "client", [this, reply] {
        KRAClientNode client;
        // node_id and state are mandatory, and a missing one ends the loop with -1. name and
        // address stay empty when absent.
        if (reply->getValue(&client.nodeId, "node_id") != 0 ||
            reply->getValue(&client.state, "state") != 0)
            return -1;
        reply->getValue(&client.name, "name");
        reply->getValue(&client.address, "address");
        append(m_clients, client);
        return 0;
    });
}

int KRAGetConflictsAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, "conflict", [this, reply] {
        KRAClientNodeConflict conflict;
        if (reply->getValue(&conflict.nodeId, "node_id") != 0)
            return -1;
        // A ve child marks a VE conflict. Any other conflict must carry an ip child, or the reply
        // counts as broken.
        if (reply->seekPresence("ve") == 0) {
            if (reply->getValue(&conflict.veid, "ve/veid") != 0)
                return -1;
            conflict.kind = KRAClientNodeConflict::VEConflict;
        } else {
            if (reply->firstChild("ip") != 0)
                return -1;
            // The outcome is kept instead of returned at once, so seekUp still restores the cursor
            // to the conflict after a failed veid or address.
            int result = reply->getValue(&conflict.veid, "veid") == 0 &&
                                 KRAResourceParse::getIP(reply, &conflict.address, "address") == 0
                             ? 0
                             : -1;
            // dst_veid is optional and stays 0 from clear() when absent.
            reply->getValue(&conflict.dstVeid, "dst_veid");
            reply->seekUp();
            if (result != 0)
                return -1;
            conflict.kind = KRAClientNodeConflict::IPConflict;
        }
        // A missing dst_node_id adds a bit instead of failing: an IP conflict without it gets kind
        // 2|0x100 = 0x102.
        if (reply->getValue(&conflict.dstNodeId, "dst_node_id") != 0)
            conflict.kind |= KRAClientNodeConflict::NoDestination;
        append(m_conflicts, conflict);
        return 0;
    });
}
