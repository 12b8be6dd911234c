/*
 * Runs a node initialisation as a multi-step operation. run builds a handler from the calling
 * thread's options, and nextStep walks kStepOrder, taking up each step that requireInit accepts. A
 * step is claimed on the node: only the claiming operation sends the step's request, through its
 * KRANodeInitContextHandler, and the others wait. The context handler holds each request's answer
 * objects, cache writer and VE list, so every send first clears or replaces what the previous step
 * left. Entry points take a reference and the operation lock, and a cancellation that leaves the
 * request to other operations detaches the handler, after which finishes are ignored.
 */
#include "lib/request/KRANodeInitHandler.h"

#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/request/KRANodeInitContextHandler.h"
#include "lib/request/KRANodeInitRequestContext.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"
#include "lib/request/KRAVEInfo.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVMAccessBufs.h"

#include <memory>
#include <new>

// Each step value is paired with its progress text, kVEConfigUpdate among them. The 9 entries must
// match the count given to HWNodeInitState below.
HashMap<int, const char*>::MapElem Map_HWNodeInitState_Array[9] = {
    {2, "vocabulary version"},
    {4, "vocabulary"},
    {1, "KRAgent config"},
    {8, "KR config"},
    {16, "VE list"},
    {32, "VE configs"},
    {KRANodeInitHandler::kVEConfigUpdate, "VE config update"},
    {64, "UBC alerts fetch"},
    {128, "Quota alerts fetch"},
};

HashMap<int, const char*> HWNodeInitState(Map_HWNodeInitState_Array, 9);

namespace {

// The order in which the steps are claimed.
const int kStepOrder[] = {1, 2, 4, 8, 16, 32, 64, 128, KRANodeInitHandler::kVEConfigUpdate};

// Builds a client through the hook table. The result is null when no factory is registered, and
// the send steps turn that into a failed step.
KRAHWM* newHWMClient(KRAHWNodeGeneric* node)
{
    KRAHWM* (*factory)(KRANodeGeneric*) = KRANodeClientHooks::table().newHWMClient;
    return factory ? factory(node) : nullptr;
}

KRAVEInfo* newVEInfoClient(KRAHWNodeGeneric* node)
{
    KRAVEInfo* (*factory)(KRANodeGeneric*) = KRANodeClientHooks::table().newVEInfoClient;
    return factory ? factory(node) : nullptr;
}

} // namespace

KRANodeInitHandler::KRANodeInitHandler(KRATmpRequestContext* options, int mask,
                                       KRAHWNodeGeneric* node, int infoMask)
    : KRARequestComplexHandler(options, mask, &HWNodeInitState), m_node(node->copy()),
      m_detached(false), m_updateList(nullptr), m_infoMask(infoMask), m_context(nullptr),
      m_requestContext(new KRANodeInitRequestContext(this))
{
    // The caller's handler adopts one reference; this handler keeps one to
    // forget itself there when it goes.
    setContext(m_requestContext->copy());
    m_context = new KRANodeInitContextHandler(this, m_node);
}

// The request context is told to forget this handler first, because the caller's handler may keep
// that context alive after this object is gone. Only then are this handler's own references
// dropped.
KRANodeInitHandler::~KRANodeInitHandler()
{
    m_requestContext->forgetHandler();
    m_requestContext->destroy();
    m_context->destroy();
    delete m_updateList;
    m_node->destroy();
}

int KRANodeInitHandler::run(KRARequest* request, int mask, int infoMask, const KRAVECore* ve)
{
    // Returns -6 without building a handler when no asynchronous handler is pending, since
    // requireAsyncHandler has already reported it. A node that is not a hardware node fails the
    // same way.
    if (request->requireAsyncHandler() != 0)
        return -6;
    KRAHWNodeGeneric* node = dynamic_cast<KRAHWNodeGeneric*>(request->node());
    if (!node)
        return request->setInvalidParamsErr();
    // The thread's options are taken out of its storage so the constructor can take the handler
    // from them. What remains is deleted right after construction.
    std::unique_ptr<KRATmpRequestContext> options(request->removeTmpRequestContext());
    // The operation owns the handler's first reference from here on.
    KRANodeInitHandler* handler = new KRANodeInitHandler(options.get(), mask, node, infoMask);
    options.reset();
    return ve ? handler->startVEUpdate(*ve) : handler->start();
}

void KRANodeInitHandler::handleFinish()
{
    // Each entry point holds the handler: the call may end the operation.
    auto_destroy<KRARequestHandler> hold(this, take_ref);
    std::lock_guard<std::recursive_mutex> guard(operationLock());
    if (m_detached)
        return;
    KRARequestComplexHandler::handleFinish();
    m_context->releaseInitHandlerIfOver();
}

int KRANodeInitHandler::start()
{
    auto_destroy<KRARequestHandler> hold(this, take_ref);
    std::lock_guard<std::recursive_mutex> guard(operationLock());
    setStepBack(1);
    return KRARequestComplexHandler::start();
}

int KRANodeInitHandler::startVEUpdate(const KRAVECore& ve)
{
    auto_destroy<KRARequestHandler> hold(this, take_ref);
    std::lock_guard<std::recursive_mutex> guard(operationLock());
    delete m_updateList;
    m_updateList = new KRAVECoreList(true);
    (*m_updateList)[ve.veid()] = ve.copy();
    return KRARequestComplexHandler::start();
}

bool KRANodeInitHandler::requireInit(int step)
{
    if (!KRARequestComplexHandler::requireInit(step))
        return false;
    // A VE update is never shared: each one sends its own request.
    int claimed = step == kVEConfigUpdate ? 0 : m_node->requireStateInit(step, m_context);
    // Only 0 and 1 take the step up: 0 records this operation as the step's owner, which sends the
    // request, and 1 makes it wait on another operation's request. Any other answer skips the
    // step.
    if (claimed != 0 && claimed != 1)
        return false;
    m_context->setStep(step, claimed == 0);
    // A pending VE update list becomes the context's VE list on the first step taken up. It
    // replaces and frees the list held there.
    if (m_updateList) {
        delete m_context->m_veList;
        m_context->m_veList = m_updateList;
        m_updateList = nullptr;
    }
    return true;
}

int KRANodeInitHandler::nextStep()
{
    auto_destroy<KRARequestHandler> hold(this, take_ref);
    // Steps run one at a time. The first step taken up either sends its request or, when another
    // operation owns it, returns 0 to wait for that request.
    for (int step : kStepOrder) {
        if (!requireInit(step))
            continue;
        if (!m_context->owned())
            return 0;
        return sendStep(step);
    }
    // No step is left, so the operation finishes; -1 is returned when a cancellation has detached
    // the handler.
    userFinish();
    return m_detached ? -1 : 0;
}

int KRANodeInitHandler::failStep(const char* message)
{
    KRARequestErrorData error(-1, message);
    m_context->abandonStep(error);
    return reportError(-1, message);
}

int KRANodeInitHandler::sendStep(int step)
{
    // Steps 1, 2 and 4 (agent configuration, vocabulary version, vocabulary) go through the
    // management agent. The answer object is stored on the context before the call that fills it.
    if (step <= 4) {
        KRAHWNodeManagementAgent agent(m_node);
        agent.async(m_context, nullptr);
        m_context->dropAnswers();
        if (step == 1) {
            m_context->m_configuration = new KRAConfiguration(nullptr);
            return agent.getKRAConfiguration(m_context->m_configuration);
        }
        m_context->m_vocabulary = new KRAVOCAgent;
        if (step == 2)
            return agent.getVocabularyParameter("vocversion", m_context->m_vocabulary);
        return agent.getVocabulary(m_context->m_vocabulary);
    }
    if (step == 8)
        return sendPlatformStep();
    return sendVECacheStep(step);
}

// A new cache writer, which the platform configuration seeds.
int KRANodeInitHandler::sendPlatformStep()
{
    m_context->dropAnswers();
    m_context->releaseWriter();
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    if (bufs)
        m_context->m_packer = new (std::nothrow) KRADirectKRConfigPacker(bufs.get());
    KRAVECacheWriteAgent* writer = new (std::nothrow) KRAVECacheWriteAgent(m_node);
    m_context->m_veCacheWriter = writer;
    if (!m_context->m_packer || !writer || writer->init() != 0)
        return failStep("can't init veCacheWriter");
    std::unique_ptr<KRAHWM> hwm(newHWMClient(m_node));
    if (!hwm)
        return failStep("no client for operator hwm");
    hwm->async(m_context, nullptr);
    return hwm->getKRConfig(m_context->m_packer);
}

// The steps that fill the node's current cache writer.
int KRANodeInitHandler::sendVECacheStep(int step)
{
    if (step != kVEConfigUpdate)
        m_context->dropAnswers();
    m_context->releaseWriter();
    m_context->m_veCacheWriter = m_node->getCurrentCacheWriter();
    if (!m_context->m_veCacheWriter)
        return failStep("can't getCurrentCacheWriter");
    if (step == 16) {
        m_context->m_ids = new (std::nothrow) IDRangeArray;
        if (!m_context->m_ids)
            return failStep("can't allocate the VE list");
        std::unique_ptr<KRAHWM> hwm(newHWMClient(m_node));
        if (!hwm)
            return failStep("no client for operator hwm");
        hwm->async(m_context, nullptr);
        return hwm->getVEIDList(m_context->m_ids);
    }
    // Steps 32, 64 and 128 take the writer's VE list. The update step uses the list that
    // requireInit moved in from startVEUpdate, and fails without one.
    if (step != kVEConfigUpdate) {
        m_context->m_veList = m_context->m_veCacheWriter->getVECoreList();
        if (!m_context->m_veList)
            return failStep("can't m_veCacheWriter->getVECoreList");
    } else if (!m_context->m_veList) {
        return failStep("can't m_veCacheWriter->getVECoreList");
    }
    std::unique_ptr<KRAVEInfo> vem(newVEInfoClient(m_node));
    if (!vem)
        return failStep("no client for operator vem");
    vem->async(m_context, nullptr);
    // Step 32 asks with the operation's infoMask, and 64 and 128 fetch UBC and quota alerts. The
    // update step falls to the default and asks with the fixed mask 0xffffff.
    switch (step) {
    case 32: return vem->getVEInfoList(m_context->m_veList, static_cast<unsigned int>(m_infoMask));
    case 64: return vem->getVEUbcAlerts(m_context->m_veList);
    case 128: return vem->getVEQuotaAlerts(m_context->m_veList);
    default: return vem->getVEInfoList(m_context->m_veList, 0xffffff);
    }
}

bool KRANodeInitHandler::doCancel(KRARequestHandler* requester)
{
    auto_destroy<KRARequestHandler> hold(this, take_ref);
    // Takes the operation lock, then the node's init lock, which stays held while the step's
    // sharing is examined. A base doCancel of false ends the cancel here.
    std::unique_lock<std::recursive_mutex> operation(operationLock());
    KRALock& lock = m_node->initLock();
    lock.lock();
    if (!KRARequestComplexHandler::doCancel(requester)) {
        lock.unlock();
        return false;
    }
    KRANodeInitContextHandler* context = m_context;
    auto_destroy<KRARequestHandler> holdContext(context, take_ref);
    KRARequestHandler* first = nullptr;
    int step = context->step();
    bool onlyOne = true;
    if (step == kVEConfigUpdate)
        first = context->owned() ? context : nullptr;
    else
        onlyOne = m_node->cancelStateInit(step, &first) != 0;
    // This operation is the only user of the request. A reference to the request's handler is
    // taken under the init lock, and the cancel itself runs after the lock is released.
    if (onlyOne) {
        if (first)
            first->copy();
        lock.unlock();
        if (first) {
            first->cancel();
            first->destroy();
        }
        return false;
    }
    if (isUserFinish()) {
        lock.unlock();
        return false;
    }
    // Other operations still wait on the request. This handler is detached and cut from the
    // context handler under the lock, then cancelled and finished at once, leaving the request
    // running for the others.
    m_detached = true;
    context->resetInitHandler();
    lock.unlock();
    KRARequestComplexHandler::handleCancel();
    finishDetached();
    return false;
}
