/*
 * Supplies the creation handler's step interfaces as agent proxies. Each factory call allocates a
 * new proxy bound to the node it is given. The base handler holds that proxy in a unique_ptr for
 * one step, so it is freed when the step returns.
 */
#include "lib/clients-ve/KRACreateVPSHandlerAgent.h"

#include "lib/clients-content/KRAPackageManagerAgent.h"
#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/request/KRAHWNodeManagementAgent.h"

// Only forwards to the base, which takes its own node copy, configuration copy and password copy
// before any step can run.
KRACreateVPSHandlerAgent::KRACreateVPSHandlerAgent(KRATmpRequestContext* options,
                                                   KRANodeGeneric* node,
                                                   const KRACreateVPSParametersBase& parameters)
    : KRACreateVPSHandlerBase(options, node, parameters)
{}

KRACreateVPSHandlerAgent::~KRACreateVPSHandlerAgent()
{}

KRAHWNodeManagement* KRACreateVPSHandlerAgent::getKRAHWNodeManagement(KRANodeGeneric* node)
{
    // The node is passed through unchanged; the proxy is built the same way for a hardware node or
    // any other kind.
    return new KRAHWNodeManagementAgent(node);
}

KRAVEAction* KRACreateVPSHandlerAgent::getKRAVEAction(KRANodeGeneric* node)
{
    return new KRAVEActionAgent(node);
}

KRATEM* KRACreateVPSHandlerAgent::getKRATEM(KRANodeGeneric* node)
{
    return new KRATEMAgent(node);
}

KRAPackageManager* KRACreateVPSHandlerAgent::getKRAPackageManager(KRANodeGeneric* node)
{
    return new KRAPackageManagerAgent(node);
}
