// The cluster section "global" of an agent configuration: this node's id
// and name, the master's id, on a master the client nodes ("cluster"), and
// the map from node ids to the hosts they are reached at. Works on a
// private copy of the configuration; saving it is the caller's step. Without
// a configuration every operation gives its failure value.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"

#include <set>
#include <string>

class KRAConfiguration;
class KRAConfigurationIterator;
class KRAHWNodeGeneric;

class KRA_EXPORT KRAGlobalConfig {
public:
    // Node ids to hosts.
    typedef HashMap<std::string, std::string> NodeMap;

    // On a copy of the node's configuration (none when it has none).
    explicit KRAGlobalConfig(KRAHWNodeGeneric* node);
    // On a copy of configuration.
    explicit KRAGlobalConfig(KRAConfiguration* configuration);
    ~KRAGlobalConfig();
    KRAGlobalConfig(const KRAGlobalConfig&) = delete;
    KRAGlobalConfig& operator=(const KRAGlobalConfig&) = delete;

    // The copy the edits went to (owned by this object), or null.
    KRAConfiguration* getConfig();

    // A new identifier, unique across processes and nodes, for a new node.
    static void generateNodeId(std::string* id);

    // Single values: the cursor's read or write result (writes create what
    // is missing).
    int getNodeId(std::string* id);
    int setNodeId(const std::string& id);
    int getNodeName(std::string* name);
    int setNodeName(const std::string& name);
    int getMaster(std::string* id);
    int setMaster(const std::string& id);
    // Deletes "/global/master"; -1 when it is missing.
    int delMaster();

    // A cluster element exists, and this node's id is the master's.
    bool isMaster();
    // Adds the cluster element (-1 without "/global").
    int setMasterness();
    // Removes an empty cluster element: 0, also when there is none; -1 when
    // client nodes remain (a master with clients stays a master) or without
    // a configuration.
    int unsetMasterness();
    // Adds the id of every client node to ids.
    void getCluster(std::set<std::string>& ids);
    // Appends a client node (no duplicate check); -1 without a cluster.
    int addClientNode(const std::string& id);
    // Deletes the first client node with id; -1 when there is none.
    int delClientNode(const std::string& id);

    // The node map; the first node element of an id is the one that counts.
    // Sets the host of id's node, or appends a node; -1 without "/global".
    int setMapping(const std::string& id, const std::string& host);
    // Deletes the first node of id (0 also when there is none); -1 without
    // a map.
    int removeMapping(const std::string& id);
    int getNodeAddress(const std::string& id, std::string* host);
    // Adds every id -> host (only those at host, when given); ids already
    // in map keep their value.
    void getMapping(NodeMap& map, const std::string* host);
    // The smallest client node id reached at host; false when none is.
    bool findClient(const std::string& host, std::string* id);

private:
    // Runs visit on each node element below path, in order, until it
    // returns true; false when none did or path is missing.
    template <class Visit>
    bool forEachNode(const std::string& path, Visit visit);

    KRAConfigurationIterator* m_cursor;
};
