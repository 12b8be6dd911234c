/*
 * Builds the login ticket operator's commands and reads the data pairs that get answers with.
 * beginCommand writes the address and, for every call but login, the ticket. put and get then add
 * one child per pair or key below the command element, and calls with an output pass a parser that
 * fills the caller's object.
 */
#include "lib/clients-services/KRATicketmAgent.h"

#include "lib/clients-services/KRATicketDataParser.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>

using namespace kralib_nodeaccess;

// If the element cannot be added, the pair is dropped and the cursor stays put. Otherwise seekUp
// returns to the command element, so the next pair becomes a sibling rather than a child of this
// one.
void KRATicketmAgent::SerializeData::operator()(const Pair& pair)
{
    if (m_it->newChild(EL_DATA, 0) != 0)
        return;
    m_it->putValue(pair.first, EL_KEY);
    m_it->putValueBase64(pair.second, EL_VALUE);
    m_it->seekUp();
}

int KRATicketDataParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return kralib_clients::forEachChild(reply, EL_DATA, [&] {
        // The pair is built locally and appended only once both values read, so a broken pair
        // never leaves a half-filled entry in the list.
        std::pair<std::string, std::string> pair;
        if (reply->getValue(&pair.first, EL_KEY) != 0 ||
            reply->getValueBase64(&pair.second, EL_VALUE) != 0)
            return -1;
        m_data->push_back(pair);
        return 0;
    });
}

KRATicketmAgent::KRATicketmAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRATicketm>(node, "ticketm")
{}

KRATicketmAgent::~KRATicketmAgent()
{}

KRAMessageIterator* KRATicketmAgent::beginCommand(int command, const std::string& ip,
                                                  const std::string* ticket)
{
    // openCommand has already refused the call when this is null, so returning null is all that
    // remains.
    KRAMessageIteratorPtr it = openCommand(*this, command);
    if (!it)
        return nullptr;
    it->putValue(ip, EL_IP);
    if (ticket)
        it->putValue(*ticket, EL_TICKET);
    return it.release();
}

int KRATicketmAgent::login(const std::string& ip, std::string* ticket)
{
    // The answer would be written through the pointer, possibly on the
    // loop thread.
    if (!ticket)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(EL_LOGIN, ip, nullptr));
    if (!it)
        return -1;
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*ticket, EL_TICKET));
}

// logout and verify differ only in the command: both send the address and ticket and read no
// answer.
int KRATicketmAgent::sendTicket(int command, const std::string& ip, const std::string& ticket)
{
    KRAMessageIteratorPtr it(beginCommand(command, ip, &ticket));
    if (!it)
        return -1;
    return endCommand();
}

int KRATicketmAgent::logout(const std::string& ip, const std::string& ticket)
{
    return sendTicket(EL_LOGOUT, ip, ticket);
}

int KRATicketmAgent::verify(const std::string& ip, const std::string& ticket)
{
    return sendTicket(EL_VERIFY, ip, ticket);
}

int KRATicketmAgent::put(const std::string& ip, const std::string& ticket,
                         const std::vector<Pair>& data)
{
    KRAMessageIteratorPtr it(beginCommand(EL_PUT, ip, &ticket));
    if (!it)
        return -1;
    // An empty data list still sends the command with just the address and ticket.
    std::for_each(data.begin(), data.end(), SerializeData(it.get()));
    return endCommand();
}

int KRATicketmAgent::get(const std::string& ip, const std::string& ticket,
                         const std::vector<std::string>& keys, std::vector<Pair>* data)
{
    if (!data)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(EL_GET, ip, &ticket));
    if (!it)
        return -1;
    // One element per key: putValue would overwrite the one before.
    std::for_each(keys.begin(), keys.end(), SerializeValue(*it, EL_KEY));
    return endCommandWithAnswer(new KRATicketDataParser(data));
}
