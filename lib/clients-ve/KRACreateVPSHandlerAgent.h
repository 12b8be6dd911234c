// The VE creation handler of the VE action client: its steps reach the node
// through the client proxies of a remote node.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRACreateVPSHandlerBase.h"

class KRA_EXPORT KRACreateVPSHandlerAgent : public KRACreateVPSHandlerBase {
public:
    KRACreateVPSHandlerAgent(KRATmpRequestContext* options, KRANodeGeneric* node,
                             const KRACreateVPSParametersBase& parameters);
    ~KRACreateVPSHandlerAgent() override;

    // A new proxy on node, whatever kind of node it is; the caller owns it.
    KRAHWNodeManagement* getKRAHWNodeManagement(KRANodeGeneric* node) override;
    KRAVEAction* getKRAVEAction(KRANodeGeneric* node) override;
    KRATEM* getKRATEM(KRANodeGeneric* node) override;
    KRAPackageManager* getKRAPackageManager(KRANodeGeneric* node) override;
};
