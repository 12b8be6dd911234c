#include "lib/request/KRANodeInitContextHandler.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRANodeInitHandler.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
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
    dropAnswers();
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

void KRANodeInitContextHandler::setStep(int step, bool owned)
{
    copy();
    KRALockGuard guard(m_node->initLock());
    ++m_inFlight;
    m_step = step;
    m_owned = owned;
    if (m_finishStep == 0) {
        m_finishStep = step;
        m_finishOwned = owned;
    }
}

void KRANodeInitContextHandler::abandonStep(const KRARequestErrorData& error)
{
    if (isShared(m_step)) {
        m_node->finishStateInit(m_step, &error, nullptr);
        m_node->finishStateInit(m_step, nullptr, &KRARequestHandler::handleFinish);
    }
    {
        KRALockGuard guard(m_node->initLock());
        --m_inFlight;
        if (m_finishStep == m_step)
            m_finishStep = 0;
    }
    destroy();
}

KRANodeInitHandler* KRANodeInitContextHandler::getCopyInitHandler()
{
    KRALockGuard guard(m_node->initLock());
    if (m_initHandler)
        m_initHandler->copy();
    return m_initHandler;
}

void KRANodeInitContextHandler::resetInitHandler()
{
    KRANodeInitHandler* dropped;
    {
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
    if (m_owned) {
        const char* failure = nullptr;
        if (store(&failure) != 0) {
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
    if (step & 1) {
        *failure = "can't update kragent config";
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
    *failure = "can't update ve cache";
    return -1;
}

void KRANodeInitContextHandler::handleError(const KRARequestErrorData& error)
{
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
