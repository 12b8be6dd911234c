/*
 * Out-of-line constructor and destructor; the constructor only fixes the type.
 */
#include "lib/clients-content/DRAPackageRpm.h"

DRAPackageRpm::DRAPackageRpm() : DRAPackage("rpm")
{}

DRAPackageRpm::~DRAPackageRpm()
{}
