// The node's VE accesses, registered when the library loads: the direct
// access as a default candidate and as the direct access
// (KRAVEAccess::direct()), the cache file's reader as a default candidate.
// Registering selects nothing for the program and prepares nothing:
// construct() runs when a program selects one (and the cache reader's
// removes the file its writer is about to publish anew).
#include "sys/ve/VECacheLinux.h"
#include "sys/ve/VEDirectLinux.h"

KRADeclareDirectVEAccess<VEDirectLinux> access_VEDirectLinux;
KRADeclareVEAccess<VECacheLinux> access_VECacheLinux;
