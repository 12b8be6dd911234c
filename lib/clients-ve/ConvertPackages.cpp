/*
 * Appends one newly allocated template package to the caller's list for each template it is given,
 * named after that template; a null or empty name adds nothing.
 */
#include "lib/clients-ve/ConvertPackages.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/vemodel/KRATemplate.h"

void ConvertPackages::operator()(vptr_vector<DRAPackage>& packages, const KRATemplate& item) const
{
    if (item.name == nullptr || *item.name == '\0')
        return;
    DRAPackageKRTemplate* package = new DRAPackageKRTemplate;
    package->name = item.name;
    packages.push_back(package);
}
