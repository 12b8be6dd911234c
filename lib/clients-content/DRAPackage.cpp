/*
 * Out-of-line constructors and destructors of the package records; the template record sets os and
 * cached in its initializer list.
 */
#include "lib/clients-content/DRAPackage.h"

DRAPackage::DRAPackage(const std::string& packageType) : type(packageType)
{}

DRAPackage::~DRAPackage()
{}

DRAPackageKRTemplate::DRAPackageKRTemplate() : DRAPackage("krtemplate"), os(true), cached(false)
{}

DRAPackageKRTemplate::~DRAPackageKRTemplate()
{}
