/*
 * Turns the operations interface into requests on the node. getOps hands the pending request
 * context to a KRAGetOpsHandler that runs on its own. subscribe and unsubscribe go through one
 * KRAOperationsSubscriber, which is created with the agent and torn down by its destructor. cancel
 * sends a system command, and descriptions come from the node's vocabulary.
 */
#include "lib/clients-monitor/KRAOperationsAgent.h"

#include "lib/clients-monitor/KRAGetOpsHandler.h"
#include "lib/clients-monitor/KRAOperationsSubscriber.h"
#include "lib/clients-monitor/internal/DBMElements.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_dbm;

KRAOperationsAgent::KRAOperationsAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAOperations>(node, "dbm"),
      subscriber(new KRAOperationsSubscriber(node))
{}

KRAOperationsAgent::~KRAOperationsAgent()
{
    if (!subscriber)
        return;
    // The connection goes first and then the subscriber object itself, which is released through
    // destroy rather than delete.
    subscriber->destroyConnection();
    subscriber->destroy();
}

int KRAOperationsAgent::getOps(const KRAOpsGetOptions& options,
                               std::vector<KRARequestProgressData>* operations)
{
    // All three checks run before the pending context is taken, so a refused call leaves that
    // context in place.
    if (!getTmpRequestContext()->handler || !operations || !node()) {
        setInvalidParamsErr();
        return -1;
    }
    // The pending context leaves the agent here; pending holds it until the handler has been built
    // from it.
    std::unique_ptr<KRATmpRequestContext> pending(removeTmpRequestContext());
    // The handler owns itself from here on.
    KRAGetOpsHandler* handler = new KRAGetOpsHandler(pending.get(), node(), options, operations);
    // The context is deleted here, once the handler has been constructed with it.
    pending.reset();
    // Any nonzero result of start is folded to -1.
    return handler->start() == 0 ? 0 : -1;
}

int KRAOperationsAgent::subscribe(KRAOpsUpdateHandler* listener)
{
    return subscriber ? subscriber->subscribe(listener) : -1;
}

int KRAOperationsAgent::unsubscribe(KRAOpsUpdateHandler* listener)
{
    return subscriber ? subscriber->unsubscribe(listener) : -1;
}

int KRAOperationsAgent::cancel(const std::string& id)
{
    // Without an iterator no values are added, but endCommand still runs and its result is
    // returned.
    KRAMessageIteratorPtr it(beginCommand(EL_CANCEL, KRA_REQUEST_NO_TARGET, "system"));
    if (it) {
        it->putValue(id, EL_MESSAGE_ID);
        it->putChild(EL_GLOBAL, 0);
    }
    return endCommand();
}

int KRAOperationsAgent::getOperationDescription(const KRARequestProgressData& operation,
                                                std::string& description)
{
    if (operation.op.empty())
        return -1;
    // Only a KRANode has a vocabulary; any other kind of node gives -1.
    KRANode* asNode = dynamic_cast<KRANode*>(node());
    if (!asNode)
        return -1;
    const KRAVOC* vocabulary = asNode->getVocabulary();
    if (!vocabulary)
        return -1;
    std::unique_ptr<KRAVOCIterator> parameter(vocabulary->readParameter(operation.op));
    std::string text;
    // If the lookup fails, description keeps its old contents and the call still returns 0.
    if (parameter && parameter->getValue(&text, EL_SHORT) == 0)
        description.swap(text);
    // The parameter iterator is released before the vocabulary it was read from is destroyed.
    parameter.reset();
    vocabulary->destroy();
    return 0;
}
