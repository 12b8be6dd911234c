/*
 * Answer parsers that hand the reply cursor to the static readers of KRAPackageManagerAgent. The
 * list parser and the configuration parser return 0 without reading when they have no target.
 */
#include "lib/clients-content/KRAPackageManagerAnswers.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"

int DRAPackageParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // false: readPackage enters the first "package" child of the reply.
    if (m_package)
        return KRAPackageManagerAgent::readPackage(reply, m_package, false);
    // Without a record the answer is only checked; what is read is dropped.
    DRAPackage* read = nullptr;
    int result = KRAPackageManagerAgent::readPackage(reply, read, false);
    delete read;
    return result;
}

int DRAPackagesParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!m_packages)
        return 0;
    // true: an answer without any package is a success.
    return KRAPackageManagerAgent::readPackages(reply, *m_packages, true);
}

int KRAEzConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!m_config)
        return 0;
    return KRAPackageManagerAgent::readEzConf(reply, *m_config);
}
