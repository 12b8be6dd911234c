/*
 * Reads the network service operator's answer into the caller's vector, one entry per service
 * child.
 */
#include "lib/clients-services/KRANBHAnswers.h"

#include "lib/clients-services/KRANBHService.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/clients-services/internal/ServiceValues.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_services;
using kralib_clients::forEachChild;

int KRAGetNBHServicesParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, EL_SERVICE, [&] {
        KRANBHService service;
        // Only the id is required; without it the parse fails, and absent fields keep what a new
        // KRANBHService holds.
        if (reply->getValue(&service.id, EL_ID) != 0)
            return -1;
        readIfPresent(reply, EL_PROTOCOL, &service.protocol);
        readIfPresent(reply, EL_PORT, &service.port);
        readIfPresent(reply, EL_EXTERNAL_IP, &service.external_ip);
        readIfPresent(reply, EL_DISABLED, &service.disabled);
        // Appended only after every read, so a service that fails adds nothing.
        m_services->push_back(service);
        return 0;
    });
}
