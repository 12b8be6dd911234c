/*
 * Drives one node initialisation step at a time for an init handler. setStep makes a step current
 * and takes a reference on this object, the outcome arrives through the handle methods, and each
 * handleFinish gives that reference back. For owned steps, handleOk stores the fetched answer in
 * the node or through the VE cache writer. Outcomes of shared steps reach the node's other waiting
 * handlers through finishStateInit before the init handler hears them. The node's init lock guards
 * the step and finish fields, the in-flight count and the init handler pointer.
 */
#include "lib/request/KRANodeInitContextHandler.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRANodeInitHandler.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVECoreList.h"

namespace {

// The update of one VE is never shared: it has no list on the node.
bool isShared(int step)
{
    return step != KRANodeInitHandler::kVEConfigUpdate;
}

template <class T>
void release(T*& object)
{
    if (object)
        object->destroy();
    object = nullptr;
}

template <class T>
void drop(T*& object)
{
    delete object;
    object = nullptr;
}

} // namespace

KRANodeInitContextHandler::KRANodeInitContextHandler(KRANodeInitHandler* initHandler,
                                                     KRAHWNodeGeneric* node)
    : m_vocabulary(nullptr), m_configuration(nullptr), m_packer(nullptr), m_veCacheWriter(nullptr),
      m_ids(nullptr), m_veList(nullptr), m_initHandler(initHandler), m_node(node->copy()),
      m_owned(false), m_finishOwned(false), m_step(0), m_finishStep(0), m_inFlight(0)
{
    m_initHandler->copy();
}

KRANodeInitContextHandler::~KRANodeInitContextHandler()
{
    // The answers are dropped first and the node reference goes last, because releaseWriter and
    // resetInitHandler both still use the node.
    dropAnswers();
    releaseWriter();
    resetInitHandler();
    m_node->destroy();
}

void KRANodeInitContextHandler::dropAnswers()
{
    release(m_vocabulary);
    release(m_configuration);
    drop(m_packer);
    drop(m_ids);
    drop(m_veList);
}

// A writer the node never took (its platform step failed) is stopped, so
// that its subscriptions do not keep filling a cache nobody reads.
void KRANodeInitContextHandler::releaseWriter()
{
    if (!m_veCacheWriter)
        return;
    // The node's current writer comes back as a new reference, so it is destroyed below whether or
    // not it matches ours.
    KRAVECacheWriteAgent* current = m_node->getCurrentCacheWriter();
    // Only a writer the node does not hold is stopped; the node's own writer keeps running.
    if (current != m_veCacheWriter)
        m_veCacheWriter->stop();
    if (current)
        current->destroy();
    release(m_veCacheWriter);
}

void KRANodeInitContextHandler::setStep(int step, bool owned)
{
    copy();
    KRALockGuard guard(m_node->initLock());
    ++m_inFlight;
    m_step = step;
    m_owned = owned;
    m_outcomeSeen = false;
    // A finish step of 0 means no finish is due. Otherwise the previous step's finish is still
    // owed, and this step's finish waits its turn.
    if (m_finishStep == 0) {
        m_finishStep = step;
        m_finishOwned = owned;
    }
}

void KRANodeInitContextHandler::abandonStep(const KRARequestErrorData& error)
{
    // No request will bring the waiting handlers of a shared step an outcome, so they get the
    // error and then a finish here.
    if (isShared(m_step)) {
        m_node->finishStateInit(m_step, &error, nullptr);
        m_node->finishStateInit(m_step, nullptr, &KRARequestHandler::handleFinish);
    }
    {
        KRALockGuard guard(m_node->initLock());
        --m_inFlight;
        // If this step's finish was the one due, no finish is due any more, so the next setStep
        // claims it.
        if (m_finishStep == m_step)
            m_finishStep = 0;
    }
    destroy();
}

KRANodeInitHandler* KRANodeInitContextHandler::getCopyInitHandler()
{
    KRALockGuard guard(m_node->initLock());
    // The copy is taken under the lock, so resetInitHandler cannot destroy the handler between the
    // read and the copy.
    if (m_initHandler)
        m_initHandler->copy();
    return m_initHandler;
}

void KRANodeInitContextHandler::resetInitHandler()
{
    KRANodeInitHandler* dropped;
    {
        // The pointer is cleared under the lock but destroyed outside it, so the handler's
        // teardown never runs with the node's init lock held.
        KRALockGuard guard(m_node->initLock());
        dropped = m_initHandler;
        m_initHandler = nullptr;
    }
    if (dropped)
        dropped->destroy();
}

void KRANodeInitContextHandler::releaseInitHandlerIfOver()
{
    KRANodeInitHandler* dropped = nullptr;
    {
        KRALockGuard guard(m_node->initLock());
        // The handler is released only once no step owes a finish and it reports its user finish;
        // until then later finishes still need it.
        if (m_initHandler && m_inFlight == 0 && m_initHandler->isUserFinish()) {
            dropped = m_initHandler;
            m_initHandler = nullptr;
        }
    }
    if (dropped)
        dropped->destroy();
}

void KRANodeInitContextHandler::handleEvent(void (KRARequestHandler::*event)(), int step,
                                            bool owned)
{
    // A finish is not an outcome, but broken, timeout, disconnect and cancel are.
    if (event != &KRARequestHandler::handleFinish)
        m_outcomeSeen = true;
    if (owned && isShared(step))
        m_node->finishStateInit(step, nullptr, event);
    KRANodeInitHandler* initHandler = getCopyInitHandler();
    if (initHandler) {
        (initHandler->*event)();
        initHandler->destroy();
    }
}

// The finish due is that of the step before the current one while the
// current step was claimed from the previous step's success.
void KRANodeInitContextHandler::handleFinish()
{
    // A step awaited from another operation can end without an outcome for
    // this one: it joined after the owner's failure was told and before the
    // owner's finish. It must not be left waiting.
    if (!m_finishOwned && m_finishStep == m_step && !m_outcomeSeen)
        handleError(KRARequestErrorData(-1, "state initialisation ended without an outcome"));
    // Example: step 16 is set from step 8's handleOk while 8's finish is still owed, so
    // m_finishStep stays 8. The finish now arriving belongs to 8, and 16 becomes due below.
    handleEvent(&KRARequestHandler::handleFinish, m_finishStep, m_finishOwned);
    {
        KRALockGuard guard(m_node->initLock());
        m_finishStep = m_step;
        m_finishOwned = m_owned;
        --m_inFlight;
    }
    releaseInitHandlerIfOver();
    destroy();
}

void KRANodeInitContextHandler::handleOk()
{
    m_outcomeSeen = true;
    // Only an owned step carries an answer to store; the answer of a waited step was stored by its
    // owner.
    if (m_owned) {
        const char* failure = nullptr;
        if (store(&failure) != 0) {
            // A failed store is reported as an error, so the init handler never gets ok for this
            // step.
            handleError(KRARequestErrorData(-1, failure));
            return;
        }
    }
    KRANodeInitHandler* initHandler = getCopyInitHandler();
    if (initHandler) {
        initHandler->handleOk();
        initHandler->destroy();
    }
}

int KRANodeInitContextHandler::store(const char** failure)
{
    int step = m_step;
    // Bits are tested lowest first, so a step with several bits set, such as 3, is stored as step
    // 1 (the configuration).
    if (step & 1) {
        *failure = "can't update kragent config";
        // The setters report success as 2. Any other result, or a missing answer, fails the step
        // and leaves the answer for the destructor to drop.
        if (!m_configuration || m_node->setKRAConfiguration(m_configuration, 1) != 2)
            return -1;
        release(m_configuration);
        return 0;
    }
    if (step & 2) {
        *failure = "can't update vocabulary version";
        int rc = m_vocabulary ? m_node->setKRAVocabulary(m_vocabulary, 2) : -1;
        if (rc != 1 && rc != 2)
            return -1;
        release(m_vocabulary);
        return 0;
    }
    if (step & 4) {
        *failure = "can't update vocabulary";
        if (!m_vocabulary || m_node->setKRAVocabulary(m_vocabulary, 4) != 2)
            return -1;
        release(m_vocabulary);
        return 0;
    }
    return storeVECache(step, failure);
}

// Each store of the VE cache steps goes through the writer; the node's
// setter then marks the state and tells its waiting handlers.
int KRANodeInitContextHandler::storeVECache(int step, const char** failure)
{
    KRAVECacheWriteAgent* writer = m_veCacheWriter;
    if (step & 8) {
        *failure = "can't update kr config";
        if (!writer || !m_packer || writer->updateKRConfig(*m_packer) != 0 ||
            m_node->setVECacheWriter(writer, 8) != 2)
            return -1;
        drop(m_packer);
    } else if (step & 16) {
        *failure = "can't update ve list";
        if (!writer || !m_ids || writer->setIDList(*m_ids) != 0 ||
            m_node->setVECacheWriter(writer, 16) != 2)
            return -1;
        drop(m_ids);
    } else if (step & 32) {
        *failure = "can't update ve config/status list";
        if (!writer || !m_veList ||
            writer->updateVECoreList(*m_veList, KRAVECacheWriteAgent::Config |
                                                    KRAVECacheWriteAgent::Status) != 0 ||
            m_node->setVECacheWriter(writer, 32) != 2)
            return -1;
        drop(m_veList);
    } else if (step & 0xc0) {
        *failure = "can't update ve alerts list";
        // Both alert bits share this branch, and the setter gets just the set bits: step 64 passes
        // 64.
        if (!writer || !m_veList ||
            writer->updateVECoreList(*m_veList, KRAVECacheWriteAgent::Alerts) != 0 ||
            m_node->setVECacheWriter(writer, step & 0xc0) != 2)
            return -1;
        drop(m_veList);
    } else {
        *failure = "can't update ve configs";
        // Any other step updates VE configs through the writer only and sets no node state, which
        // matches isShared.
        if (!writer || !m_veList ||
            writer->updateVECoreList(*m_veList, KRAVECacheWriteAgent::Config) != 0)
            return -1;
        drop(m_veList);
    }
    releaseWriter();
    return 0;
}

void KRANodeInitContextHandler::handleError(const KRARequestErrorData& error)
{
    m_outcomeSeen = true;
    // The error of an owned shared step reaches the node's waiting handlers before this
    // operation's init handler.
    if (m_owned && isShared(m_step))
        m_node->finishStateInit(m_step, &error, nullptr);
    KRANodeInitHandler* initHandler = getCopyInitHandler();
    if (initHandler) {
        initHandler->handleError(error);
        initHandler->destroy();
    }
}

void KRANodeInitContextHandler::handleBroken()
{
    handleEvent(&KRARequestHandler::handleBroken, m_step, m_owned);
}

void KRANodeInitContextHandler::handleTimeout()
{
    handleEvent(&KRARequestHandler::handleTimeout, m_step, m_owned);
}

void KRANodeInitContextHandler::handleDisconnect()
{
    handleEvent(&KRARequestHandler::handleDisconnect, m_step, m_owned);
}

void KRANodeInitContextHandler::handleCancel()
{
    handleEvent(&KRARequestHandler::handleCancel, m_step, m_owned);
}
