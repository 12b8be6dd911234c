/*
 * Stores only the configuration's address, so that record must outlive the handler's own copy of
 * it.
 */
#include "lib/clients-ve/KRACreateVPSParametersBase.h"

KRACreateVPSParametersBase::KRACreateVPSParametersBase(const KRAVEConfig& configuration)
    : veid(nullptr), useId(false), config(&configuration), password(nullptr), ips(nullptr),
      created(nullptr), force(false), startVE(false)
{}
