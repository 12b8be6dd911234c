/*
 * Reads service records out of a reply. parse walks the "service" children; parseService fills one
 * record field by field and uses readLevels and readNames for the repeated children. Each reader
 * steps down into a child list and seeks back up before it returns, so the caller's cursor is left
 * on the same element. Only the name is required; every other field keeps its default when absent.
 */
#include "lib/clients-ve/KRAGetServicesParser.h"

#include "lib/clients-ve/KRAService.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <string>

using kralib_clients::hasChild;
using kralib_clients::readWholeInt;

namespace {

// Sets the flag of every "level" child; a level that does not read or lies
// outside 0 to 6 breaks the record.
int readLevels(KRAMessageIterator* it, KRAService& service)
{
    if (it->firstChild(KRA_EL_LEVEL) != 0)
        return 0;
    do {
        int level = -1;
        if (readWholeInt(it, 0, &level) != 0 || level < 0 || level >= KRAService::kRunLevels) {
            it->seekUp();
            return -1;
        }
        // A repeated level just sets the same flag again; levels not listed stay at the record's
        // default.
        service.levels[level] = true;
    } while (it->nextSibling(KRA_EL_LEVEL) == 0);
    it->seekUp();
    return 0;
}

// Appends the text of every child id in message order; one that does not
// read breaks the record.
int readNames(KRAMessageIterator* it, int id, std::vector<std::string>& out)
{
    if (it->firstChild(id) != 0)
        return 0;
    do {
        std::string text;
        if (it->getValue(&text, 0) != 0) {
            it->seekUp();
            return -1;
        }
        // Order and duplicates are kept as they arrive; the list is appended to, never cleared.
        out.push_back(text);
    } while (it->nextSibling(id) == 0);
    it->seekUp();
    return 0;
}

} // namespace

KRAGetServicesParser::KRAGetServicesParser(KRAService* service)
    : m_service(service), m_services(nullptr)
{}

KRAGetServicesParser::KRAGetServicesParser(std::vector<KRAService>* services)
    : m_service(nullptr), m_services(services)
{}

int KRAGetServicesParser::parseService(KRAMessageIterator* it, KRAService* out)
{
    KRAService service;
    if (it->getValue(&service.name, KRA_EL_NAME) != 0)
        return -1;
    // The optional fields keep their defaults when they do not read.
    it->getValueBase64(&service.displayName, KRA_EL_DISPLAY_NAME);
    // A missing or non-whole state keeps the default. readOnly and xinetd are markers: present
    // means true, absent means false.
    readWholeInt(it, KRA_EL_STATE, &service.state);
    service.readOnly = hasChild(it, KRA_EL_READONLY);
    service.xinetd = hasChild(it, KRA_EL_XINETD);
    it->getValue(&service.startupType, KRA_EL_STARTUP_TYPE);
    it->getValue(&service.status, KRA_EL_STATUS);
    it->getValue(&service.logonAs, KRA_EL_LOGON_AS);
    it->getValueBase64(&service.description, KRA_EL_DESCRIPTION);
    // Levels are read first, then the names each service depends on, then its dependents. The
    // first failure stops the rest, and the partly filled local record is dropped.
    if (readLevels(it, service) != 0 ||
        readNames(it, KRA_EL_DEPENDED_ON, service.dependedOn) != 0 ||
        readNames(it, KRA_EL_DEPENDENT, service.dependent) != 0)
        return -1;
    *out = service;
    return 0;
}

// The context is not used; the reply cursor alone drives the reading.
int KRAGetServicesParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->firstChild(KRA_EL_SERVICE) != 0)
        return m_services ? 0 : -1;
    if (!m_services) {
        int result = parseService(reply, m_service);
        reply->seekUp();
        return result;
    }
    do {
        KRAService service;
        if (parseService(reply, &service) != 0)
            return -1;
        m_services->push_back(service);
    } while (reply->nextSibling(KRA_EL_SERVICE) == 0);
    reply->seekUp();
    return 0;
}
