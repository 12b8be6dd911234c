// The answer parsers of the node management client: the vocabulary, the
// agent configuration (fetched and saved), and the list of registered
// clients. Each is created by its operation and owned by the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>
#include <utility>
#include <vector>

class KRAConfiguration;
class KRAVOCAgent;

// The reply becomes the vocabulary's message.
class KRA_EXPORT KRAVocabularyParser : public KRARequestComplexAnswer {
public:
    explicit KRAVocabularyParser(KRAVOCAgent* vocabulary) : m_vocabulary(vocabulary) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAVOCAgent* m_vocabulary; // not owned
};

// The reply becomes the configuration's message.
class KRA_EXPORT KRAConfigurationGetParser : public KRARequestComplexAnswer {
public:
    explicit KRAConfigurationGetParser(KRAConfiguration* configuration)
        : m_configuration(configuration)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAConfiguration* m_configuration; // not owned
};

// A saved configuration is acknowledged by an answer holding "system"; any
// other answer keeps the request open for the next one.
class KRA_EXPORT KRAConfigurationSetParser : public KRARequestComplexAnswer {
public:
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// Appends one (client name, registrations) pair per "registered" element;
// the caller's list is never cleared.
class KRA_EXPORT KRARegisteredClientListParser : public KRARequestComplexAnswer {
public:
    typedef std::vector<std::pair<std::string, int>> List;

    explicit KRARegisteredClientListParser(List& list) : m_list(list) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    List& m_list;
};
