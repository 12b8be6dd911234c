// Answer parsers of the template operator: listings, distributions,
// template configurations and hosting-panel configuration text. Each fills
// a caller's object that must outlive the request, appending to lists
// without clearing them.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/vemodel/KRATemplate.h"

#include <string>
#include <vector>

class KRAPackageInfo;
class KRATemplateConfigInfo;

// "package" elements with their versions; a null list ignores the answer.
class KRA_EXPORT KRAPackageInfoListParser : public KRARequestComplexAnswer {
public:
    explicit KRAPackageInfoListParser(std::vector<KRAPackageInfo>* out) : m_out(out) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAPackageInfo>* m_out;
};

// "distribution" elements; a missing version is stored empty.
class KRA_EXPORT KRAGetDistributionParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetDistributionParser(KRAOffsetArray<KRADistribution>& out) : m_out(&out) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAOffsetArray<KRADistribution>* m_out;
};

// The "config" element; with a null record its presence is all that counts.
class KRA_EXPORT KRAGetTemplateConfigParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetTemplateConfigParser(KRATemplateConfigInfo* out) : m_out(out) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRATemplateConfigInfo* m_out;
};

// The Base64 text of "qlix_config", required.
class KRA_EXPORT KRAQLIXConfigParser : public KRARequestComplexAnswer {
public:
    explicit KRAQLIXConfigParser(std::string* out) : m_out(out) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::string* m_out;
};
