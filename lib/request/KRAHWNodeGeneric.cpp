#include "lib/request/KRAHWNodeGeneric.h"

#include "common/ErrorMessage.h"
#include "common/internal/FileReplace.h"
#include "connection/KRAAsyncConnection.h"
#include "connection/KRAPipe.h"
#include "connection/KRAPipeSyncConnection.h"
#include "connection/KRATaskId.h"
#include "connection/internal/KeyDirectory.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAGlobalConfig.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECacheAgent.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/internal/ProtocolIDs.h"

#include <iterator>
#include <memory>

namespace {

const int kCreateSocketID = 1414;

// The vocabulary cache is the agent's own: readable by it alone.
const mode_t kCacheFileMode = 0600;

// Init-state bits of the caches.
const int kConfigurationStates = 1;
const int kVocabularyStates = 2 | 4;
const int kVECacheStates = 8 | 16 | 32;
const int kAlertStates = 64 | 128;

void releaseAll(std::list<KRAPipe*>& pipes, bool close)
{
    for (KRAPipe* pipe : pipes) {
        if (close)
            pipe->forceClose();
        pipe->destroy();
    }
    pipes.clear();
}

} // namespace

KRALock KRAHWNodeGeneric::m_nodesListLock;
KRAHWNodesList KRAHWNodeGeneric::m_nodesList;

KRAHWNodeGeneric::KRAHWNodeGeneric(const char* id)
    : KRANode(id), m_vocabulary(nullptr), m_configuration(nullptr), m_grabCount(0),
      m_sharedPipe(nullptr), m_poolLimit(1), m_cacheReader(nullptr), m_cacheWriter(nullptr),
      m_initedStates(0)
{}

// destruct() closed the pipes already; this only covers a node deleted
// without going through its references.
KRAHWNodeGeneric::~KRAHWNodeGeneric()
{
    KRAHWNodeGeneric::closePipes();
}

void KRAHWNodeGeneric::destruct()
{
    closePipes();
    destroyAll();
    KRANode::destruct();
}

// ---- Pipes and connections ------------------------------------------------------

namespace {

// A pipe a new request may use: connected, and not on its way out (a
// connection closed it, and the loop will end it and every request on it).
bool usable(KRAPipe* pipe)
{
    return pipe->isConnected() && !pipe->isClosing();
}

} // namespace

KRAPipe* KRAHWNodeGeneric::getPipe()
{
    KRAPipe* stale = nullptr;
    KRAPipe* result = nullptr;
    {
        KRALockGuard guard(m_pipesLock);
        if (m_sharedPipe && !usable(m_sharedPipe)) {
            stale = m_sharedPipe;
            m_sharedPipe = nullptr;
        }
        if (!m_sharedPipe)
            m_sharedPipe = createPipe();
        if (m_sharedPipe)
            result = m_sharedPipe->copy();
    }
    // Released, not force-closed: a caller's connection may still finish on it.
    if (stale)
        stale->destroy();
    return result;
}

// Entries whose connection the caller has deleted (the node's handle is the
// last one) give their pipes to the end of the free pool; walked from the
// last entry to the first. Under the pipes lock.
void KRAHWNodeGeneric::reclaimIdleConnections()
{
    for (auto it = m_connections.end(); it != m_connections.begin();) {
        --it;
        if (!it->handle->isLast())
            continue;
        delete it->handle;
        m_freePool.push_back(it->pipe);
        it = m_connections.erase(it);
    }
}

// The last usable pipe of the pool (its reference passes to the caller),
// or null; disconnected ones met on the way, and pipes beyond the pool
// limit, go to released. Under the pipes lock.
KRAPipe* KRAHWNodeGeneric::takePooledPipe(std::list<KRAPipe*>& released)
{
    KRAPipe* found = nullptr;
    while (!found && !m_freePool.empty()) {
        KRAPipe* pipe = m_freePool.back();
        m_freePool.pop_back();
        if (usable(pipe))
            found = pipe;
        else
            released.push_back(pipe);
    }
    while (m_freePool.size() > m_poolLimit) {
        released.push_back(m_freePool.back());
        m_freePool.pop_back();
    }
    return found;
}

KRAPipe* KRAHWNodeGeneric::getExclusivePipe()
{
    std::list<KRAPipe*> released;
    KRAPipe* pipe;
    {
        KRALockGuard guard(m_pipesLock);
        reclaimIdleConnections();
        pipe = takePooledPipe(released);
    }
    releaseAll(released, false);
    if (pipe)
        return pipe;
    pipe = createPipe();
    if (pipe)
        postCreateSocket(pipe);
    return pipe;
}

// A pipe new to the node first asks the director's per-client connection
// operator for a socket of its own; no answer is awaited, and a failure is
// not noticed: the pipe is handed out regardless.
void KRAHWNodeGeneric::postCreateSocket(KRAPipe* pipe)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return;
    bool built = false;
    if (message->create("packet") == 0) {
        KRAMessageIteratorPtr cursor(message->newIterator());
        built = cursor && cursor->putValue(std::string("file_transfer"), KRA_ID_TARGET) == 0 &&
                cursor->newChild(KRA_ID_DATA, 0) == 0 && cursor->newChild(kCreateSocketID, 0) == 0;
    }
    KRATaskId id;
    // A refused post leaves the message with us.
    if (!built || pipe->post(message, nullptr, &id, true) != 0)
        message->destroy();
}

template <class Connection>
Connection* KRAHWNodeGeneric::newConnection(bool exclusive)
{
    KRAPipe* pipe = exclusive ? getExclusivePipe() : getPipe();
    if (!pipe)
        return nullptr;
    Connection* connection = new Connection(pipe);
    if (exclusive) {
        KRALockGuard guard(m_pipesLock);
        m_connections.push_back(HeldConnection{connection->copy(), pipe->copy()});
    }
    pipe->destroy();
    return connection;
}

KRAAsyncConnection* KRAHWNodeGeneric::getAsyncConnection(bool exclusive)
{
    return newConnection<KRAAsyncConnection>(exclusive);
}

KRASyncConnection* KRAHWNodeGeneric::getSyncConnection(bool exclusive)
{
    return newConnection<KRAPipeSyncConnection>(exclusive);
}

void KRAHWNodeGeneric::closePipes()
{
    std::list<KRAPipe*> pipes;
    {
        KRALockGuard guard(m_pipesLock);
        pipes.swap(m_freePool);
        if (m_sharedPipe)
            pipes.push_back(m_sharedPipe);
        m_sharedPipe = nullptr;
        for (HeldConnection& held : m_connections) {
            delete held.handle;
            pipes.push_back(held.pipe);
        }
        m_connections.clear();
    }
    releaseAll(pipes, true);
}

// ---- Caches ---------------------------------------------------------------------

namespace {

const char kVersionParameter[] = "vocversion";
const size_t kMaxVersionLength = 64;

// A vocabulary version that can name a file of the key directory: 1 to 64
// characters of [A-Za-z0-9._-], not "." or "..". The version comes from a
// remote director; anything else could reach outside the directory.
bool isSafeVersion(const std::string& version)
{
    if (version.empty() || version.size() > kMaxVersionLength || version == "." || version == "..")
        return false;
    for (char c : version) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// The data text of the parameter name; -1 with the error text set.
int readParameterData(const KRAVOC& voc, const char* name, std::string* data)
{
    std::unique_ptr<KRAVOCIterator> cursor(voc.readParameter(name));
    if (!cursor) {
        setErrorMessage("can't find parameter '%s' in vocabulary", name);
        return -1;
    }
    if (cursor->getValue(data, KRA_VOC_DATA) != 0) {
        setErrorMessage("can't find field 'data' in parameter '%s'", name);
        return -1;
    }
    return 0;
}

// The cache file of a version, or "" when the version cannot name one or
// the key directory may not hold files.
std::string vocabularyCacheFile(const std::string& version)
{
    if (!isSafeVersion(version) || !KeyDirectory::isUsable())
        return std::string();
    return getKRDir() + version + ".voc";
}

void releaseObject(const ConstRef* object)
{
    if (object)
        object->destroy();
}

} // namespace

const KRAVOC* KRAHWNodeGeneric::getVocabulary()
{
    KRALockGuard guard(m_vocabularyLock);
    return m_vocabulary ? m_vocabulary->copy() : nullptr;
}

KRAConfigurationIterator* KRAHWNodeGeneric::getKRAConfiguration()
{
    KRALockGuard guard(m_configurationLock);
    return m_configuration ? m_configuration->getIterator() : nullptr;
}

int KRAHWNodeGeneric::getPlatform()
{
    const KRAVOC* voc = getVocabulary();
    if (!voc)
        return 0;
    std::string platform;
    std::unique_ptr<KRAVOCIterator> cursor(voc->readParameter("platform"));
    if (cursor && cursor->getValue(&platform, KRA_VOC_DATA) != 0)
        platform.clear();
    cursor.reset();
    voc->destroy();
    if (platform == "Windows")
        return 1;
    if (platform == "Linux")
        return 2;
    if (platform == "FreeBSD")
        return 3;
    return 0;
}

bool KRAHWNodeGeneric::hasFeature(const std::string& name)
{
    const KRAVOC* voc = getVocabulary();
    if (!voc)
        return false;
    bool enabled = voc->isFeatureEnabled(name);
    voc->destroy();
    return enabled;
}

int KRAHWNodeGeneric::getVocabularyFileName(const KRAVOC& voc, std::string& name)
{
    std::string version;
    if (readParameterData(voc, kVersionParameter, &version) != 0)
        return -1;
    std::string file = vocabularyCacheFile(version);
    if (file.empty()) {
        setErrorMessage("vocabulary version '%.80s' can't name a cache file", version.c_str());
        return -1;
    }
    name = file;
    return 0;
}

// state: 2 when voc holds only the version, 4 when it is the whole
// vocabulary. A vocabulary cached for the version settles both states.
int KRAHWNodeGeneric::setKRAVocabulary(KRAVOCAgent* voc, int state)
{
    if (!voc) {
        KRAVOCAgent* old;
        {
            KRALockGuard guard(m_vocabularyLock);
            old = m_vocabulary;
            m_vocabulary = nullptr;
        }
        releaseObject(old);
        clearState(kVocabularyStates);
        return 0;
    }
    std::string version;
    if (readParameterData(*voc, kVersionParameter, &version) != 0)
        return -1;
    std::string file = vocabularyCacheFile(version);
    KRAVOCAgent* stored = nullptr;
    if (!file.empty()) {
        KRAVOCAgent* cached = new KRAVOCAgent;
        if (cached->readFromFile(file) == 0) {
            state |= 4;
            stored = cached;
        } else {
            cached->destroy();
        }
    }
    if (!stored) {
        if ((state & 4) && !file.empty() && kracommon_files::replaceFile(
                                                file,
                                                [voc](std::ostream& out) {
                                                    return voc->saveToStream(out) == 0;
                                                },
                                                kCacheFileMode) != 0) {
            setErrorMessage("can't write vocabulary cache file %s", file.c_str());
            return -1;
        }
        stored = voc->copy();
    }
    KRAVOCAgent* old;
    {
        KRALockGuard guard(m_vocabularyLock);
        old = m_vocabulary;
        m_vocabulary = stored;
        if (state & 4)
            KRAQOSList::initIndexMap(*stored);
    }
    releaseObject(old);
    if (state & 4)
        finishStateInit(4, nullptr, &KRARequestHandler::handleOk);
    if (state & 2)
        finishStateInit(2, nullptr, &KRARequestHandler::handleOk);
    return (state & 4) ? 2 : 1;
}

// The old configuration is stopped after the lock is released: stopping
// tells its listeners, which may read the node.
int KRAHWNodeGeneric::setKRAConfiguration(KRAConfiguration* conf, int)
{
    if (conf && conf->init(this) != 0)
        return -1;
    KRAConfiguration* old;
    {
        KRALockGuard guard(m_configurationLock);
        old = m_configuration;
        m_configuration = conf ? conf->copy() : nullptr;
    }
    if (old) {
        if (old != conf)
            old->stop();
        old->destroy();
    }
    if (!conf) {
        clearState(kConfigurationStates);
        return 0;
    }
    finishStateInit(kConfigurationStates, nullptr, &KRARequestHandler::handleOk);
    return 2;
}

void KRAHWNodeGeneric::subscribeOnKRAConfig(KRAConfigUpdateHandler* handler)
{
    KRALockGuard guard(m_configurationLock);
    if (m_configuration)
        m_configuration->subscribe(handler);
}

void KRAHWNodeGeneric::unsubscribeOnKRAConfig(KRAConfigUpdateHandler* handler)
{
    KRALockGuard guard(m_configurationLock);
    if (m_configuration)
        m_configuration->unsubscribe(handler);
}

// ---- VE cache -----------------------------------------------------------------

KRAVEAccess* KRAHWNodeGeneric::getVEAccess()
{
    KRALockGuard guard(m_cacheLock);
    return m_cacheReader;
}

KRAVECacheWriteAgent* KRAHWNodeGeneric::getCurrentCacheWriter()
{
    KRALockGuard guard(m_cacheLock);
    return m_cacheWriter ? m_cacheWriter->copy() : nullptr;
}

KRAVEList* KRAHWNodeGeneric::getVEList()
{
    KRALockGuard guard(m_cacheLock);
    return m_cacheReader ? m_cacheReader->getVEList() : nullptr;
}

KRAVECore* KRAHWNodeGeneric::getVE(int veid)
{
    KRALockGuard guard(m_cacheLock);
    return m_cacheReader ? m_cacheReader->getVE(veid) : nullptr;
}

KRAKRConfig* KRAHWNodeGeneric::getKRConfig()
{
    KRALockGuard guard(m_cacheLock);
    return m_cacheReader ? m_cacheReader->getKRConfig() : nullptr;
}

// A new writer comes with a new reader on it. The old writer is stopped
// after the lock is released (stopping tells its listeners), and the old
// reader goes last: it holds a reference on this node, which may be the
// last one.
int KRAHWNodeGeneric::setVECacheWriter(KRAVECacheWriteAgent* writer, int state)
{
    KRAVECacheWriteAgent* oldWriter = nullptr;
    KRAVECacheAgent* oldReader = nullptr;
    {
        KRALockGuard guard(m_cacheLock);
        if (writer != m_cacheWriter) {
            oldWriter = m_cacheWriter;
            oldReader = m_cacheReader;
            m_cacheWriter = writer ? writer->copy() : nullptr;
            m_cacheReader = writer ? new KRAVECacheAgent(this) : nullptr;
        }
    }
    if (oldWriter) {
        oldWriter->stop();
        oldWriter->destroy();
    }
    int result = 2;
    if (writer) {
        finishStateInit(state, nullptr, &KRARequestHandler::handleOk);
    } else {
        clearState(kVECacheStates);
        clearState(kAlertStates);
        result = 0;
    }
    delete oldReader;
    return result;
}

void KRAHWNodeGeneric::subscribeOnVECache(KRAVECacheUpdateHandler* handler)
{
    KRALockGuard guard(m_cacheLock);
    if (m_cacheWriter)
        static_cast<KRASubscriber<KRAVECacheUpdateHandler>*>(m_cacheWriter)->subscribe(handler);
}

void KRAHWNodeGeneric::unsubscribeOnVECache(KRAVECacheUpdateHandler* handler)
{
    KRALockGuard guard(m_cacheLock);
    if (m_cacheWriter)
        static_cast<KRASubscriber<KRAVECacheUpdateHandler>*>(m_cacheWriter)->unsubscribe(handler);
}

void KRAHWNodeGeneric::destroyAll()
{
    setKRAConfiguration(nullptr, 0);
    setKRAVocabulary(nullptr, 0);
    setVECacheWriter(nullptr, 0);
}

// ---- Node facts from the agent configuration ----------------------------------

bool KRAHWNodeGeneric::isMaster()
{
    KRAGlobalConfig global(this);
    return global.isMaster();
}

int KRAHWNodeGeneric::getMaster(std::string* id)
{
    KRAGlobalConfig global(this);
    return global.getMaster(id);
}

int KRAHWNodeGeneric::getMasterAddress(std::string* address)
{
    KRAGlobalConfig global(this);
    std::string id;
    if (global.getMaster(&id) != 0)
        return -1;
    return global.getNodeAddress(id, address);
}

// ---- Init states ----------------------------------------------------------------

void KRAHWNodeGeneric::InitHandlersList::push_back(KRARequestHandler* handler)
{
    handlers.push_back(handler);
    ++waiting;
}

void KRAHWNodeGeneric::InitHandlersList::clear()
{
    handlers.clear();
    waiting = 0;
}

void KRAHWNodeGeneric::InitHandlersList::swap(InitHandlersList& other)
{
    handlers.swap(other.handlers);
    std::swap(waiting, other.waiting);
}

bool KRAHWNodeGeneric::InitHandlersList::cancel()
{
    if (handlers.empty())
        return true;
    return --waiting == 0;
}

bool KRAHWNodeGeneric::isInited(int states)
{
    KRALockGuard guard(m_initLock);
    return (m_initedStates & states) == states;
}

bool KRAHWNodeGeneric::isInInit()
{
    return false;
}

int KRAHWNodeGeneric::requireStateInit(int state, KRARequestHandler* handler)
{
    KRALockGuard guard(m_initLock);
    if (m_initedStates & state)
        return 2;
    InitHandlersList& list = m_initHandlers[state];
    bool first = list.handlers.empty();
    if (handler)
        list.push_back(handler);
    return first ? 0 : 1;
}

// Waiting handlers are told after the lock is released; the first of them
// (the initiator) learns the outcome from its own request.
int KRAHWNodeGeneric::finishStateInit(int state, const KRARequestErrorData* error,
                                      void (KRARequestHandler::*event)())
{
    if (error)
        event = nullptr;
    InitHandlersList waiting;
    {
        KRALockGuard guard(m_initLock);
        if (!error && event == &KRARequestHandler::handleOk)
            m_initedStates |= state;
        auto it = m_initHandlers.find(state);
        if (it == m_initHandlers.end())
            return -1;
        if (event == &KRARequestHandler::handleFinish) {
            waiting.swap(it->second);
            m_initHandlers.erase(it);
        } else {
            waiting = it->second;
        }
    }
    if (waiting.handlers.empty())
        return 0;
    RequestHandlerHandleError tellError(error);
    for (auto it = std::next(waiting.handlers.begin()); it != waiting.handlers.end(); ++it) {
        if (error)
            tellError(*it);
        else if (event)
            ((*it)->*event)();
    }
    return 0;
}

int KRAHWNodeGeneric::cancelStateInit(int state, KRARequestHandler** initiator)
{
    KRALockGuard guard(m_initLock);
    auto it = m_initHandlers.find(state);
    if (it == m_initHandlers.end())
        return 1;
    if (!it->second.cancel())
        return 0;
    if (initiator && !it->second.handlers.empty())
        *initiator = it->second.handlers.front();
    return 1;
}

void KRAHWNodeGeneric::clearState(int states)
{
    KRALockGuard guard(m_initLock);
    m_initedStates &= ~states;
    m_initHandlers[states].clear();
}

// ---- Nodes list -----------------------------------------------------------------

bool KRAHWNodeGeneric::grab()
{
    KRALockGuard guard(m_nodesListLock);
    auto it = m_nodesList.find(getName());
    if (it != m_nodesList.end() && it->second != this)
        return false;
    if (it == m_nodesList.end())
        m_nodesList[getName()] = this;
    ++m_grabCount;
    copy();
    return true;
}

// The caches are dropped under the list lock, so no other thread can grab
// the node again half-way; the list lock comes before any node lock.
void KRAHWNodeGeneric::release()
{
    {
        KRALockGuard guard(m_nodesListLock);
        if (m_grabCount <= 0)
            return; // never grabbed: there is no reference of the list to drop
        if (--m_grabCount == 0) {
            for (auto it = m_nodesList.begin(); it != m_nodesList.end(); ++it) {
                if (it->second == this) {
                    m_nodesList.erase(it);
                    break;
                }
            }
            destroyAll();
        }
    }
    destroy();
}

KRAHWNodesList* KRAHWNodeGeneric::getNodesList()
{
    KRAHWNodesList* list = new KRAHWNodesList;
    KRALockGuard guard(m_nodesListLock);
    for (auto& entry : m_nodesList)
        (*list)[entry.first] = entry.second->copy();
    return list;
}

KRAHWNodeGeneric* KRAHWNodeGeneric::getNodeByName(const std::string& name)
{
    KRALockGuard guard(m_nodesListLock);
    auto it = m_nodesList.find(name);
    return it == m_nodesList.end() ? nullptr : it->second->copy();
}
