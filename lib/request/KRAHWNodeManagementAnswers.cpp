/*
 * Parsers fill a caller's vocabulary, configuration or client list from a reply and return 0 when
 * done, -1 on failure, or kMore to wait for another answer.
 */
#include "lib/request/KRAHWNodeManagementAnswers.h"

#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAVOCAgent.h"
#include "msg/KRAMessageIterator.h"

int KRAVocabularyParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return m_vocabulary ? m_vocabulary->parseFromMessage(reply) : -1;
}

int KRAConfigurationGetParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return m_configuration ? m_configuration->parseFromMessage(reply) : -1;
}

int KRAConfigurationSetParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Only a reply holding "system" ends the save.
    return reply->seek("system") == 0 ? 0 : kMore;
}

int KRARegisteredClientListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // No entry leaves the list unchanged. An entry missing id or count stops with -1 and keeps the
    // pairs appended before it.
    if (reply->firstChild("registered") != 0)
        return 0;
    do {
        std::string id;
        int count = 0;
        if (reply->getValue(&id, "id") != 0 || reply->getValue(&count, "count") != 0)
            return -1;
        m_list.emplace_back(id, count);
    } while (reply->nextSibling("registered") == 0);
    return 0;
}
