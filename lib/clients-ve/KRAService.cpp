/*
 * Gives a service its defaults (no levels on, no state reported) and moves it to and from a record
 * list by its name alone.
 */
#include "lib/clients-ve/KRAService.h"

#include "lib/clients-ve/internal/ClientElements.h"

KRAService::KRAService() : levels(), state(-1), readOnly(false), xinetd(false)
{}

KRAService::~KRAService()
{}

int KRAValueSerializer<KRAService>::getValue(KRAMessageIterator* it, KRAService* service)
{
    // Any nonzero cursor result becomes -1.
    return it->getValue(&service->name, KRA_EL_NAME) == 0 ? 0 : -1;
}

int KRAValueSerializer<KRAService>::putValue(KRAMessageIterator* it, const KRAService& service)
{
    return it->putValue(service.name, KRA_EL_NAME);
}
