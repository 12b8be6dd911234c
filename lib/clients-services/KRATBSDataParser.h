// The answer parser of the checks of a VE: reads each section of the
// answer into the caller's record, which must outlive the request, and
// sets the bit of each check that reported a result. Sections may come in
// any order; repeated results follow the document order. The record is
// only added to; what was read before a broken section stays.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRATBSData;

class KRA_EXPORT KRATBSDataParser : public KRARequestComplexAnswer {
public:
    explicit KRATBSDataParser(KRATBSData& data) : m_data(data) {}
    // 0 done, -1 broken reply (a required value missing).
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int parseSSHConfig(KRAMessageIterator* it);
    int parseServices(KRAMessageIterator* it);
    int parseDiskQuota(KRAMessageIterator* it);
    int parseNetwork(KRAMessageIterator* it);
    int parseFS(KRAMessageIterator* it);
    int parseTemplate(KRAMessageIterator* it);

    KRATBSData& m_data;
};
