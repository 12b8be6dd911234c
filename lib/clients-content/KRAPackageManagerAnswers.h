// Answer parsers of the package manager operator: one package, a package
// list and the template tools' configuration. Each fills a caller's object
// that must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/vptr_vector.h"

class DRAPackage;
class KRAEzConfig;

// The first "package" of the answer into the record, whose type it must
// have.
class KRA_EXPORT DRAPackageParser : public KRARequestComplexAnswer {
public:
    explicit DRAPackageParser(DRAPackage* package) : m_package(package) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    DRAPackage* m_package;
};

// Every "package" of the answer, appended as new records; none is fine. A
// null list ignores the answer.
class KRA_EXPORT DRAPackagesParser : public KRARequestComplexAnswer {
public:
    explicit DRAPackagesParser(vptr_vector<DRAPackage>* packages) : m_packages(packages) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    vptr_vector<DRAPackage>* m_packages;
};

// Servers and proxy added to the configuration; a null one ignores the
// answer.
class KRA_EXPORT KRAEzConfigParser : public KRARequestComplexAnswer {
public:
    explicit KRAEzConfigParser(KRAEzConfig* config) : m_config(config) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAEzConfig* m_config;
};
