/*
 * Default, do-nothing bodies for the listener operations, with acceptVE letting every VE through,
 * so a subclass overrides only the events it needs.
 */
#include "lib/vemodel/KRAVECacheUpdateHandler.h"

void KRAVECacheUpdateHandler::handleError(const KRARequestErrorData&)
{}

bool KRAVECacheUpdateHandler::acceptVE(int)
{
    return true;
}

void KRAVECacheUpdateHandler::reserved()
{}

void KRAVECacheUpdateHandler::veStatusChanged(int, const KRAVEStatus&, const KRAVEStatus&)
{}

void KRAVECacheUpdateHandler::veConfigChanged(int, const KRAVEConfig&, const KRAVEConfig&)
{}

void KRAVECacheUpdateHandler::krConfigChanged(const KRAKRConfig&)
{}

void KRAVECacheUpdateHandler::veAlertsChanged(int, const KRAOffsetArray<KRAQOSAlert>&)
{}
