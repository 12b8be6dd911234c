// The answer parser of service records: the "service" children of a reply,
// one record each. Other clients carry services in their answers with the
// same element and read them with this parser.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAService;
class KRAMessageIterator;

class KRA_EXPORT KRAGetServicesParser : public KRARequestComplexAnswer {
public:
    // One service: only the first "service" is read, and the record is
    // replaced as a whole only when that one reads.
    explicit KRAGetServicesParser(KRAService* service);
    // A list: every "service" is appended (the list is never cleared);
    // services read before a broken one stay appended.
    explicit KRAGetServicesParser(std::vector<KRAService>* services);

    // The cursor stands on the command's reply element. A single record
    // needs a "service" (-1 without one); a list may be empty (0).
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // Reads the "service" element at the cursor into a fresh record;
    // 0, or -1 (out untouched) without a readable "name" or with a bad
    // "level", "depended_on" or "dependent". The cursor ends where it was.
    static int parseService(KRAMessageIterator* it, KRAService* out);

private:
    KRAService* m_service;
    std::vector<KRAService>* m_services;
};
