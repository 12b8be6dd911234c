// A hardware node reached through message pipes: one shared pipe, a small
// pool of exclusive pipes, the node's caches (vocabulary, agent
// configuration, VE cache) with the bookkeeping of which are initialised,
// and the process-wide list of named nodes.
//
// Lock order: the nodes-list lock comes before any lock of a node, and a
// node holds at most one of its own locks at a time. Pipes are released
// only after the pipes lock is.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "lib/request/KRAHWNodesList.h"
#include "lib/request/KRANode.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

class KRAConfigUpdateHandler;
class KRAConfiguration;
class KRAConnection;
class KRAKRConfig;
class KRAPipe;
class KRARequestHandler;
class KRAVECacheAgent;
class KRAVECacheUpdateHandler;
class KRAVECore;
class KRAVEList;
class KRAVOCAgent;
struct KRARequestErrorData;

class KRA_EXPORT KRAHWNodeGeneric : public KRANode {
public:
    // The handlers waiting for one init state; the node takes no reference.
    class KRA_EXPORT InitHandlersList {
    public:
        InitHandlersList() : waiting(0) {}

        void push_back(KRARequestHandler* handler);
        void clear();
        void swap(InitHandlersList& other);
        // True when empty, or when the last waiter withdrew.
        bool cancel();

        std::list<KRARequestHandler*> handlers;
        int32_t waiting;
    };

    explicit KRAHWNodeGeneric(const char* id);
    ~KRAHWNodeGeneric() override;

    // Over the shared pipe, or over an exclusive pipe; null when no pipe
    // could be had. Deleting the caller's handle of an exclusive connection
    // is what gives its pipe back to the node.
    KRAAsyncConnection* getAsyncConnection(bool exclusive) override;
    KRASyncConnection* getSyncConnection(bool exclusive) override;
    const KRAVOC* getVocabulary() override;
    KRAVEAccess* getVEAccess() override;
    KRAVECacheWriteAgent* getCurrentCacheWriter() override;
    KRAConfigurationIterator* getKRAConfiguration() override;

    // Facts and records read from the caches; 0, false or null without them.
    virtual int getPlatform();
    virtual bool hasFeature(const std::string& name);
    virtual KRAVEList* getVEList();
    virtual KRAVECore* getVE(int veid);
    virtual KRAKRConfig* getKRConfig();
    // True when every bit of states is initialised.
    virtual bool isInited(int states);
    virtual bool isInInit();
    // A new pipe to the agent (one reference, the caller's), or null.
    virtual KRAPipe* createPipe() = 0;
    // Force-closes every pipe of the node, also those under connections
    // that callers still hold, and forgets the node's connection handles.
    virtual void closePipes();

    // A new reference to the shared pipe (made again once it disconnected), or null.
    KRAPipe* getPipe();
    // A pipe no connection of this node uses (one reference), or null.
    KRAPipe* getExclusivePipe();

    // Caches and their init states.
    int setKRAVocabulary(KRAVOCAgent* voc, int state);
    static int getVocabularyFileName(const KRAVOC& voc, std::string& name);
    int setKRAConfiguration(KRAConfiguration* conf, int state);
    void subscribeOnKRAConfig(KRAConfigUpdateHandler* handler);
    void unsubscribeOnKRAConfig(KRAConfigUpdateHandler* handler);
    int setVECacheWriter(KRAVECacheWriteAgent* writer, int state);
    void subscribeOnVECache(KRAVECacheUpdateHandler* handler);
    void unsubscribeOnVECache(KRAVECacheUpdateHandler* handler);
    void destroyAll();
    bool isMaster();
    int getMaster(std::string* id);
    int getMasterAddress(std::string* address);
    int requireStateInit(int state, KRARequestHandler* handler);
    int finishStateInit(int state, const KRARequestErrorData* error,
                        void (KRARequestHandler::*event)());
    int cancelStateInit(int state, KRARequestHandler** initiator);
    void clearState(int states);
    // The recursive lock of the init states, which node initialisation also
    // holds around its cancellation and its handler links.
    KRALock& initLock() { return m_initLock; }

    // Registers the node under its name and takes a reference for the list;
    // false (no reference taken) when another node has the name.
    bool grab();
    // Undoes one grab(); the last one unregisters the node and drops its
    // caches, leaving its pipes open.
    void release();
    // Every registered node with a new reference; the caller deletes the list.
    static KRAHWNodesList* getNodesList();
    // A new reference to the node registered under name, or null.
    static KRAHWNodeGeneric* getNodeByName(const std::string& name);

    KRAHWNodeGeneric* copy()
    {
        ConstRef::copy();
        return this;
    }

protected:
    // Last reference: closes every pipe and drops the caches, while the
    // object is still whole.
    void destruct() override;

private:
    struct HeldConnection {
        KRAConnection* handle; // the node's own handle
        KRAPipe* pipe;         // the node's own reference
    };

    template <class Connection>
    Connection* newConnection(bool exclusive);
    void reclaimIdleConnections();
    KRAPipe* takePooledPipe(std::list<KRAPipe*>& released);
    static void postCreateSocket(KRAPipe* pipe);

    // The node caches, each with a reference of the node's own.
    KRALock m_vocabularyLock;
    KRAVOCAgent* m_vocabulary;
    KRALock m_configurationLock;
    KRAConfiguration* m_configuration;
    int32_t m_grabCount; // under m_nodesListLock
    KRAPipe* m_sharedPipe;
    KRALock m_pipesLock; // the shared pipe, the connections and the free pool
    std::list<HeldConnection> m_connections;
    uint32_t m_poolLimit;
    std::list<KRAPipe*> m_freePool;
    KRAVECacheAgent* m_cacheReader;
    KRAVECacheWriteAgent* m_cacheWriter;
    KRALock m_cacheLock;
    int32_t m_initedStates;
    std::map<int32_t, InitHandlersList> m_initHandlers;
    KRALock m_initLock;

    static KRAHWNodesList m_nodesList;
    static KRALock m_nodesListLock;
};
