// Answer parsers of the mail template operator: the names of the templates
// and full templates. Both append to the caller's list, which must outlive
// the request and is never cleared. Results: 0 done, -1 broken reply.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRASimpleTypeParser.h"

#include <string>
#include <vector>

class KRAMailTemplate;

// The "name" children of the answer's "mail_template_list", which must be
// there (its absence is a broken reply); an empty one adds nothing.
class KRA_EXPORT KRAMailTemplateNameListParser : public KRASimpleTypeListParser<std::string> {
public:
    explicit KRAMailTemplateNameListParser(std::vector<std::string>& names);
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// Every "mail_template" of the answer, each with a required "name" and
// Base64 "body"; read_only is set by the presence of "read_only", whatever
// it holds. The templates before a broken one stay appended.
class KRA_EXPORT KRAMailTemplateListParser : public KRARequestComplexAnswer {
public:
    explicit KRAMailTemplateListParser(std::vector<KRAMailTemplate>& templates)
        : m_templates(templates)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAMailTemplate>& m_templates;
};
