/*
 * Reads the answer's "config" element into the caller's FTP record, field by field.
 */
#include "lib/clients-services/KRAFTPCAnswers.h"

#include "lib/clients-services/KRAFTPConfig.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/clients-services/internal/ServiceValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_services;

int KRAFTPConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // The cursor moves into the first "config"; without one, -1 is returned before any field is
    // touched.
    if (reply->firstChild(EL_CONFIG) != 0)
        return -1;
    // Return values are ignored, so a missing field never stops the later ones from being read.
    readIfPresent(reply, EL_ANONYMOUS, &m_config.anonymous);
    readIfPresent(reply, EL_ALLOW_INCOMING, &m_config.allow_incoming);
    readIfPresent(reply, EL_MAX_CONNECTIONS, &m_config.max_connections);
    readIfPresent(reply, EL_BANDWIDTH_LIMIT, &m_config.bandwidth_limit);
    return 0;
}
