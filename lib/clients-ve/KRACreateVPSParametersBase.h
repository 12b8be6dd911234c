// The arguments of one VE creation (createVPS), as the creation handler
// receives them: the configuration and where the results go.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAIPAddress.h"
#include "lib/vemodel/KRAOffsetArray.h"

class KRAVEConfig;

class KRA_EXPORT KRACreateVPSParametersBase {
public:
    // config is the only argument; every other field is zero, false or null.
    explicit KRACreateVPSParametersBase(const KRAVEConfig& config);

    // Read when useId is set, otherwise filled by the create step.
    int* veid;
    bool useId;
    const KRAVEConfig* config;
    // The root password of the configuration step, or null.
    const char* password;
    // Receives the addresses the configuration step reports; may be null.
    KRAOffsetArray<KRAIPAddress>* ips;
    // True while the VE exists as far as the handler knows; may be null.
    bool* created;
    // Sent with create and set; also skips node initialisation and the
    // address check.
    bool force;
    // Start the VE even when it has no application templates.
    bool startVE;
};
