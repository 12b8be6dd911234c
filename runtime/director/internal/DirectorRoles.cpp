/*
 * Behaviour shared by directors below the operation director. reconfigureBelow runs the base
 * reconfigure, reads the client queue limit and publishes a copy of the configuration on
 * kraconf_subscription through the director's own incoming path. installPushed accepts only the
 * pushed-configuration target and requires root access unless the message comes from the uplink.
 * disconnectBelow logs the loss of the uplink before the base disconnect.
 */
#include "runtime/director/internal/DirectorRoles.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/director/KRADirector.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <memory>

namespace kra_director {

namespace {

void readClientQueue(KRADirector* director)
{
    KRAMessage* configuration = director->getConfiguration();
    if (!configuration)
        return;
    KRAMessageIteratorPtr cursor(configuration->newIterator());
    int queue = 0;
    // For a director with the id servd, the path is /data/servd/configuration/client/queue.
    const std::string path =
        std::string("/data/") + director->getID() + "/configuration/client/queue";
    // A missing or negative value leaves the limit as it was.
    if (cursor && cursor->getValue(&queue, path) == 0 && queue >= 0)
        director->setClientQueueLimit(static_cast<unsigned int>(queue));
}

void publishConfiguration(KRADirector* director)
{
    KRAMessage* configuration = director->getConfiguration();
    KRAMessage* copy = configuration ? configuration->copy() : nullptr;
    if (!copy)
        return;
    // Headers are rewritten on a tree of the copy's own.
    if (copy->hardcopy() != 0) {
        copy->destroy();
        return;
    }
    // With id 0 and an empty origin, the published copy carries no sender to reply to.
    copy->setID("0");
    copy->setOrigin("");
    copy->setTarget("kraconf_subscription");
    // A null accesser feeds the copy in as if it came from no connection.
    director->handleIncoming(copy, nullptr);
}

} // namespace

int reconfigureBelow(KRADirector* director)
{
    // The qualified call skips the virtual override. The derived reconfigure calls this function,
    // so an unqualified call would recurse.
    director->KRADirector::reconfigure();
    // If the base left no configuration, there is nothing to read or publish, and the call still
    // returns 0.
    if (!director->getConfiguration())
        return 0;
    readClientQueue(director);
    publishConfiguration(director);
    return 0;
}

int installPushed(KRADirector* director, KRAMessageIterator* request, KRAMessageIterator* reply,
                  KRAMessage* message, KRAAccesser* accesser, int failed)
{
    if (message->getTarget() != kPushedConfiguration)
        return KRADirector::kPassUp;
    // Only a configuration pushed by the uplink skips the root check; every other accesser,
    // including a null one, needs root access.
    const bool fromUplink = accesser && accesser == director->getAccesser();
    if (!fromUplink && !request->checkRootAccess()) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 414);
        return KRADirector::kSendReply;
    }
    if (director->applyConfiguration(request, reply, message, true) != 0)
        return failed;
    KRAOperatorFunctional::addOk(reply);
    return KRADirector::kSendReply;
}

void disconnectBelow(KRADirector* director, KRAAccesser* accesser)
{
    if (accesser && accesser == director->getAccesser())
        debug(KRA_LOG_UNDEFINED, "Lost connection to Operation Director - exiting.\n");
    // As in reconfigureBelow, the qualified call avoids recursing into the derived disconnect.
    director->KRADirector::disconnect(accesser);
}

} // namespace kra_director
