// The answer parsers of the hardware-node client's traffic settings and
// redirect services. Each fills the caller's record or vector, which must
// outlive the request; entries appended before a failure stay.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAKRNet;
class KRAMessageIterator;
class KRARedirectService;

// krnet into the caller's record: the switches, then interfaces, ranges and
// traffic classes appended. A reply without krnet changes nothing.
class KRA_EXPORT KRAKRNetParser : public KRARequestComplexAnswer {
public:
    explicit KRAKRNetParser(KRAKRNet& net) : m_net(net) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAKRNet& m_net;
};

// Every service item appended to the caller's vector.
class KRA_EXPORT KRAGetRedirectParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetRedirectParser(std::vector<KRARedirectService>* services) : m_services(services)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRARedirectService>* m_services;
};
