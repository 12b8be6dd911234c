// The node's direct access, registered when the library loads as a default
// candidate and as the direct access (KRAVEAccess::direct()). Registering
// selects nothing for the program and prepares nothing: construct() runs
// when a program selects it.
#include "sys/core/VEDirectLinux.h"

KRADeclareDirectVEAccess<VEDirectLinux> access_VEDirectLinux;
