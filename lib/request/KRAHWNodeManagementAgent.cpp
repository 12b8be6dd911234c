/*
 * Sends node management commands as messages on a node's request channel and reads their answers
 * with the parsers of KRAHWNodeManagementAnswers. Each call opens a command with beginCommand, may
 * add text children through text(), and ends with endCommand or with endCommandWithAnswer, which
 * takes a newly created parser. Vocabulary commands choose their operator from the peer's protocol
 * version, which is read from the node's shared pipe. Node initialisation and VE refresh are
 * handed to KRANodeInitHandler::run.
 */
#include "lib/request/KRAHWNodeManagementAgent.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRAPipe.h"
#include "lib/internal/RefuseUnsent.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAHWNodeManagementAnswers.h"
#include "lib/request/KRANodeInitHandler.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// Element id from which the get_version answer's string is read.
const int kVersionElement = 1223;
// Version assumed when none can be read: 20600, the first that takes vocabulary requests at
// "system".
const int kNewPeerVersion = KRAHWNodeManagementAgent::kLastOldPeerVersion + 1;

// A child holding text.
void text(KRAMessageIterator* it, const char* name, const std::string& value)
{
    // A null iterator or a failed newChild writes nothing, and the command still goes out. seekUp
    // returns to the parent, so the next child becomes a sibling.
    if (it && it->newChild(name, "") == 0) {
        it->putValue(value, std::string());
        it->seekUp();
    }
}

} // namespace

// Commands go to operator "system" on node unless beginCommand names another operator, as the
// old-peer vocabulary path does.
KRAHWNodeManagementAgent::KRAHWNodeManagementAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAHWNodeManagement>(node, "system")
{}

KRAHWNodeManagementAgent::~KRAHWNodeManagementAgent()
{}

int KRAHWNodeManagementAgent::peerVersion()
{
    if (!node())
        return kNewPeerVersion;
    // Asks for the shared, non-exclusive connection. The handle is deleted on return, so only the
    // version read from its pipe is kept.
    std::unique_ptr<KRAAsyncConnection> connection(node()->getAsyncConnection(false));
    KRAPipe* pipe = connection ? connection->getPipe() : nullptr;
    return pipe ? pipe->getVersion() : kNewPeerVersion;
}

KRAMessageIterator* KRAHWNodeManagementAgent::beginVocabularyCommand()
{
    // Example: peer version 20599 gets target 0 at "hwm"; version 20600, or no pipe at all, gets
    // no target at "system".
    if (peerVersion() <= kLastOldPeerVersion)
        return beginCommand("get_vocabulary", 0, "hwm");
    return beginCommand("get_vocabulary", KRA_REQUEST_NO_TARGET, "system");
}

int KRAHWNodeManagementAgent::getVocabularyParameter(const std::string& name,
                                                     KRAVOCAgent* vocabulary)
{
    KRAMessageIteratorPtr it(beginVocabularyCommand());
    // The name travels as a "parameter" child; the same parser then fills vocabulary with the
    // answer.
    text(it.get(), "parameter", name);
    return endCommandWithAnswer(new KRAVocabularyParser(vocabulary));
}

int KRAHWNodeManagementAgent::getVocabulary(KRAVOCAgent* vocabulary)
{
    KRAMessageIteratorPtr it(beginVocabularyCommand());
    return endCommandWithAnswer(new KRAVocabularyParser(vocabulary));
}

int KRAHWNodeManagementAgent::ping()
{
    KRAMessageIteratorPtr it(beginCommand("ping", KRA_REQUEST_NO_TARGET));
    return endCommand();
}

int KRAHWNodeManagementAgent::getKRAConfiguration(KRAConfiguration* configuration)
{
    KRAMessageIteratorPtr it(
        beginCommand("get_configuration", KRA_REQUEST_UNWRAPPED | KRA_REQUEST_NO_TARGET));
    return endCommandWithAnswer(new KRAConfigurationGetParser(configuration));
}

int KRAHWNodeManagementAgent::saveKRAConfig(KRAConfiguration* configuration)
{
    KRAMessageIteratorPtr it(beginCommand(
        "configuration", KRA_REQUEST_NO_DATA | KRA_REQUEST_UNWRAPPED | KRA_REQUEST_NO_TARGET));
    // A missing iterator, a null configuration or a failed write each end the call unsent with -1.
    if (!it || !configuration || configuration->saveToMessage(it.get()) != 0)
        return refuseUnsent("can't write configuration");
    return endCommandWithAnswer(new KRAConfigurationSetParser);
}

int KRAHWNodeManagementAgent::saveKRAConfig(KRAConfigurationIterator* configuration)
{
    // A null cursor becomes a null configuration, which the other overload refuses.
    return saveKRAConfig(configuration ? configuration->getConfig() : nullptr);
}

int KRAHWNodeManagementAgent::registerClient(const std::string& name)
{
    KRAMessageIteratorPtr it(beginCommand("register_client", KRA_REQUEST_NO_TARGET));
    text(it.get(), "id", name);
    return endCommand();
}

int KRAHWNodeManagementAgent::countRegistered(std::vector<std::pair<std::string, int>>* clients,
                                              const std::string& name)
{
    // Checked before any command is begun, so nothing is left pending on this error.
    if (!clients)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("count_registered", KRA_REQUEST_NO_TARGET));
    // An empty name sends no id child.
    if (!name.empty())
        text(it.get(), "id", name);
    // The parser appends to clients without clearing them first.
    return endCommandWithAnswer(new KRARegisteredClientListParser(*clients));
}

int KRAHWNodeManagementAgent::getVersion(std::string* version)
{
    if (!version)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get_version", KRA_REQUEST_NO_TARGET));
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*version, kVersionElement));
}

// The options die unsent: their packet with them.
int KRAHWNodeManagementAgent::refuseUnsent(const std::string& message)
{
    // Reports message with code -1 while the pending options and their packet are dropped.
    return kralib_report::refuseUnsent(*this, -1, message);
}

// ---- Node initialisation ------------------------------------------------------

int KRAHWNodeManagementAgent::initNode(int mask, int infoMask)
{
    // No VE is passed; mask and infoMask go through unchanged.
    return KRANodeInitHandler::run(this, mask, infoMask, nullptr);
}

int KRAHWNodeManagementAgent::completeVEInit(const KRAVECore& ve)
{
    // Refreshes one VE: the VE configuration update state with infoMask 1.
    return KRANodeInitHandler::run(this, KRANodeInitHandler::kVEConfigUpdate, 1, &ve);
}
