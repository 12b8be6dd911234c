/*
 * Reads and edits the global section of an agent configuration through one iterator, which this
 * object owns and deletes. Single values use absolute paths. The client list and the host map are
 * lists of node elements, walked by forEachNode. forEachNode leaves the cursor on the matching
 * node, so the caller can read, overwrite or delete there. Methods that need the cursor return -1,
 * false or nothing when there is none.
 */
#include "lib/request/KRAGlobalConfig.h"

#include "connection/KRATaskId.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeGeneric.h"

namespace {

// These are absolute paths, so single-value reads and writes do not depend on where an earlier
// call left the cursor.
const char kNodeId[] = "/global/id";
const char kNodeName[] = "/global/name";
const char kMaster[] = "/global/master";
const char kMasterId[] = "/global/master/id";
// The presence of this element marks the node as master, and its node children are the client
// nodes.
const char kCluster[] = "/global/cluster";
const char kMap[] = "/global/map";

} // namespace

// A null node gives a null cursor. Otherwise the returned iterator is owned here and deleted by
// the destructor.
KRAGlobalConfig::KRAGlobalConfig(KRAHWNodeGeneric* node)
    : m_cursor(node ? node->getKRAConfiguration() : nullptr)
{}

KRAGlobalConfig::KRAGlobalConfig(KRAConfiguration* configuration)
    : m_cursor(configuration ? configuration->getIterator() : nullptr)
{}

KRAGlobalConfig::~KRAGlobalConfig()
{
    delete m_cursor;
}

KRAConfiguration* KRAGlobalConfig::getConfig()
{
    return m_cursor ? m_cursor->getConfig() : nullptr;
}

void KRAGlobalConfig::generateNodeId(std::string* id)
{
    // Static because it needs no configuration.
    KRATaskId::generateID(*id);
}

int KRAGlobalConfig::getNodeId(std::string* id)
{
    return m_cursor ? m_cursor->getValue(id, kNodeId) : -1;
}

int KRAGlobalConfig::setNodeId(const std::string& id)
{
    return m_cursor ? m_cursor->putValue(id, kNodeId) : -1;
}

int KRAGlobalConfig::getNodeName(std::string* name)
{
    return m_cursor ? m_cursor->getValue(name, kNodeName) : -1;
}

int KRAGlobalConfig::setNodeName(const std::string& name)
{
    return m_cursor ? m_cursor->putValue(name, kNodeName) : -1;
}

int KRAGlobalConfig::getMaster(std::string* id)
{
    return m_cursor ? m_cursor->getValue(id, kMasterId) : -1;
}

int KRAGlobalConfig::setMaster(const std::string& id)
{
    return m_cursor ? m_cursor->putValue(id, kMasterId) : -1;
}

int KRAGlobalConfig::delMaster()
{
    // deleteFromChild acts on the master element that the seek landed on.
    if (!m_cursor || m_cursor->seek(kMaster) != 0)
        return -1;
    return m_cursor->deleteFromChild();
}

bool KRAGlobalConfig::isMaster()
{
    // A node without a cluster element is never master. Both ids must read, so two missing ids do
    // not count as a match of empty strings.
    if (!m_cursor || m_cursor->seekPresence(kCluster) != 0)
        return false;
    std::string own;
    std::string master;
    return m_cursor->getValue(&own, kNodeId) == 0 && m_cursor->getValue(&master, kMasterId) == 0 &&
           own == master;
}

int KRAGlobalConfig::setMasterness()
{
    if (!m_cursor || m_cursor->seek("/global") != 0)
        return -1;
    // An existing cluster element, clients included, is left as it is, so repeated calls give 0.
    if (m_cursor->seekPresence("cluster") != 0)
        m_cursor->newChild("cluster");
    return 0;
}

int KRAGlobalConfig::unsetMasterness()
{
    if (!m_cursor)
        return -1;
    // Having no cluster element is already the wanted outcome, so the method returns 0.
    if (m_cursor->seek(kCluster) != 0)
        return 0;
    // Any node child left means clients remain, and they are not dropped silently.
    if (m_cursor->seekPresence("node") == 0)
        return -1;
    m_cursor->deleteFromChild();
    return 0;
}

template <class Visit>
bool KRAGlobalConfig::forEachNode(const std::string& path, Visit visit)
{
    // All three steps must succeed before visit runs. On true, the cursor stays on the matching
    // node element.
    if (!m_cursor || m_cursor->seek(path) != 0 || m_cursor->firstChild("node") != 0)
        return false;
    do {
        if (visit())
            return true;
    } while (m_cursor->nextSibling("node") == 0);
    return false;
}

void KRAGlobalConfig::getCluster(std::set<std::string>& ids)
{
    // Nodes without a readable id are skipped, and the set folds duplicate ids into one.
    forEachNode(kCluster, [&] {
        std::string id;
        if (m_cursor->getValue(&id, "id") == 0)
            ids.insert(id);
        return false;
    });
}

int KRAGlobalConfig::addClientNode(const std::string& id)
{
    // The id is written on the node just created; existing nodes are not checked for it.
    if (!m_cursor || m_cursor->seek(kCluster) != 0 || m_cursor->newChild("node") != 0)
        return -1;
    return m_cursor->putValue(id, "id");
}

int KRAGlobalConfig::delClientNode(const std::string& id)
{
    bool found = forEachNode(kCluster, [&] {
        std::string nodeId;
        return m_cursor->getValue(&nodeId, "id") == 0 && nodeId == id;
    });
    // The cursor is where forEachNode stopped, on the first node whose id matches.
    return found ? m_cursor->deleteFromChild() : -1;
}

int KRAGlobalConfig::setMapping(const std::string& id, const std::string& host)
{
    if (!m_cursor || m_cursor->seek("/global") != 0)
        return -1;
    // Creates the map when it is absent. Failing to create it is the only -1 once /global is
    // found.
    if (m_cursor->seekPresence("map") != 0 && m_cursor->newChild("map") != 0)
        return -1;
    bool found = forEachNode(kMap, [&] {
        std::string nodeId;
        return m_cursor->getValue(&nodeId, "id") == 0 && nodeId == id;
    });
    if (found) {
        // The host of the first matching node is overwritten in place; the write's result is not
        // passed on.
        m_cursor->putValue(host, "host");
        return 0;
    }
    // This seeks the map again because forEachNode left the cursor on some node. The write results
    // are ignored, and the method returns 0 regardless.
    if (m_cursor->seek(kMap) == 0 && m_cursor->newChild("node") == 0) {
        m_cursor->putValue(id, "id");
        m_cursor->putValue(host, "host");
    }
    return 0;
}

int KRAGlobalConfig::removeMapping(const std::string& id)
{
    // Returns -1 only for a missing map; an id that is not in the map still gives 0.
    if (!m_cursor || m_cursor->seekPresence(kMap) != 0)
        return -1;
    bool found = forEachNode(kMap, [&] {
        std::string nodeId;
        return m_cursor->getValue(&nodeId, "id") == 0 && nodeId == id;
    });
    if (found)
        m_cursor->deleteFromChild();
    return 0;
}

int KRAGlobalConfig::getNodeAddress(const std::string& id, std::string* host)
{
    std::string address;
    bool found = forEachNode(kMap, [&] {
        std::string nodeId;
        // A node matches only if both its id and host read. A node of id without a host is passed
        // over, so a later node of that id can match.
        return m_cursor->getValue(&nodeId, "id") == 0 &&
               m_cursor->getValue(&address, "host") == 0 && nodeId == id;
    });
    if (!found)
        return -1;
    // A null host turns the call into an existence check.
    if (host)
        *host = address;
    return 0;
}

void KRAGlobalConfig::getMapping(NodeMap& map, const std::string* host)
{
    forEachNode(kMap, [&] {
        std::string nodeId;
        std::string address;
        // The count check keeps the first node of an id: nodes a->h1 and a->h2 yield a->h1.
        if (m_cursor->getValue(&nodeId, "id") == 0 && m_cursor->getValue(&address, "host") == 0 &&
            (!host || address == *host) && map.count(nodeId) == 0)
            map.set(nodeId, address);
        return false;
    });
}

bool KRAGlobalConfig::findClient(const std::string& host, std::string* id)
{
    NodeMap atHost;
    getMapping(atHost, &host);
    // No node is mapped to host, so the cluster is not read at all.
    if (atHost.empty())
        return false;
    std::set<std::string> clients;
    getCluster(clients);
    // clients is an ordered set, so with clients b and c both at host, b is returned.
    for (const std::string& client : clients) {
        if (atHost.count(client)) {
            if (id)
                *id = client;
            return true;
        }
    }
    return false;
}
