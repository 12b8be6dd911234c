/*
 * Builds the commands of the network service operator. start, stop and restart are bare commands.
 * The service-list commands write one service child per entry through SerializeService, either in
 * full or as identifiers only. getServices sends and receives through the same vector, emptying it
 * after sending so the parser refills it.
 */
#include "lib/clients-services/KRANBHAgent.h"

#include "lib/clients-services/KRANBHAnswers.h"
#include "lib/clients-services/KRANBHService.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/clients-services/internal/ServiceValues.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_services;

void KRANBHAgent::SerializeService::operator()(const KRANBHService& service) const
{
    // A service whose child cannot be opened is skipped, and the cursor stays on the command.
    if (m_cursor->newChild(EL_SERVICE, 0) != 0)
        return;
    m_cursor->putValue(service.id, EL_ID);
    if (!m_idOnly) {
        if (!service.protocol.empty())
            m_cursor->putValue(service.protocol, EL_PROTOCOL);
        if (!service.external_ip.empty())
            m_cursor->putValue(service.external_ip, EL_EXTERNAL_IP);
        // A zero port is left out; disabled is always written, so an enabled service sends 0.
        if (service.port != 0)
            m_cursor->putValue(service.port, EL_PORT);
        m_cursor->putValue(service.disabled ? 1 : 0, EL_DISABLED);
    }
    m_cursor->seekUp();
}

KRANBHAgent::KRANBHAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRANBH>(node, "nbh")
{}

KRANBHAgent::~KRANBHAgent()
{}

int KRANBHAgent::simple(int command)
{
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    return endCommand();
}

int KRANBHAgent::start()
{
    return simple(EL_START);
}

int KRANBHAgent::restart()
{
    return simple(EL_RESTART);
}

int KRANBHAgent::stop()
{
    return simple(EL_STOP);
}

int KRANBHAgent::getStatus(bool* running)
{
    if (!running)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginCommand(EL_GET_STATUS, 0));
    return endCommandWithAnswer(new KRASimpleTypeParser<bool>(*running, EL_STATUS));
}

int KRANBHAgent::getServices(std::vector<KRANBHService>* services)
{
    if (!services)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginCommand(EL_GET, 0));
    // Each requested service is sent by id only; an empty vector sends none.
    if (it)
        std::for_each(services->begin(), services->end(), SerializeService(it.get(), true));
    // The answer refills the vector: only the services it names are left.
    services->clear();
    // The parser gets the pointer, so it appends into the caller's vector.
    return endCommandWithAnswer(new KRAGetNBHServicesParser(services));
}

int KRANBHAgent::sendServices(int command, const std::vector<KRANBHService>& services,
                              bool idOnly)
{
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (it)
        std::for_each(services.begin(), services.end(), SerializeService(it.get(), idOnly));
    return endCommand();
}

int KRANBHAgent::setServices(const std::vector<KRANBHService>& services)
{
    // A full write: every field that SerializeService sends when idOnly is false.
    return sendServices(EL_SET, services, false);
}

int KRANBHAgent::delServices(const std::vector<KRANBHService>& services)
{
    return sendServices(EL_DEL, services, true);
}
