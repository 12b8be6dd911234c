// The answer parser of the network service's list: every "service" of the
// answer appended to the caller's vector, which must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRANBHService;

// No "service" is an empty list (0). A service without "id" ends the read
// with -1, those before it stay; other missing fields keep their defaults.
class KRA_EXPORT KRAGetNBHServicesParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetNBHServicesParser(std::vector<KRANBHService>* services)
        : m_services(services)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRANBHService>* m_services;
};
