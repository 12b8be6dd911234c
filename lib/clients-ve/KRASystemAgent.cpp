/*
 * Sends the director's system commands. Each method opens a command with kSystemFlags so it
 * carries no target, writes its arguments and ends it. connect and distribute wait for an answer
 * whose id element fills the caller's string. distribute sends a copy of the target, with the host
 * name replaced by the resolved address when resolution succeeds, so the caller's record is left
 * unchanged.
 */
#include "lib/clients-ve/KRASystemAgent.h"

#include "connection/KRASshAddress.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRASystemNode.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// No target attribute: the director answers the command itself.
const int kSystemFlags = KRA_REQUEST_NO_TARGET;

} // namespace

KRASystemAgent::KRASystemAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRASystem>(node, "system")
{}

KRASystemAgent::~KRASystemAgent()
{}

int KRASystemAgent::connect(std::string* id, const std::string& value, bool byHost)
{
    // A null id gives -1 here, not the -6 of distribute, and nothing is sent.
    if (!id)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("connect", kSystemFlags));
    if (it)
        it->putValue(value, byHost ? KRA_EL_HOST : KRA_EL_ID);
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*id, KRA_EL_ID));
}

int KRASystemAgent::close(const std::string& id)
{
    KRAMessageIteratorPtr it(beginCommand("close", kSystemFlags));
    if (it)
        it->putValue(id, KRA_EL_ID);
    return endCommand();
}

int KRASystemAgent::distribute(KRANode*, const KRASystemNode& target, std::string* id)
{
    if (!id)
        return setInvalidParamsErr();
    // The copy's destructor wipes its password once the packet holds it.
    KRASystemNode copy(target);
    std::string address;
    // When the name does not resolve, copy.ip keeps the text as given.
    if (KRASshAddress::getIpAddressByHostname(copy.ip, address) == 0)
        copy.ip = address;
    KRAMessageIteratorPtr it(beginCommand("distribute", kSystemFlags));
    if (it)
        kraMessagePutValue(it.get(), copy, KRA_EL_NODE);
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*id, KRA_EL_ID));
}

int KRASystemAgent::uninstall(KRANode*, bool shutdown)
{
    KRAMessageIteratorPtr it(beginCommand("uninstall", kSystemFlags));
    // The shutdown marker is added only when asked; otherwise uninstall goes out bare.
    if (it && shutdown)
        kralib_clients::addMarker(it.get(), KRA_EL_SHUTDOWN);
    return endCommand();
}

int KRASystemAgent::ping()
{
    // ping has no arguments, so the command is only opened and ended.
    KRAMessageIteratorPtr it(beginCommand("ping", kSystemFlags));
    return endCommand();
}
