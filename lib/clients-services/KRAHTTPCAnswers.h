// Answer parsers of the web-server configuration operator: the stamp every
// answer to a change or a read brings, the tree a read returns, and the
// result of a configuration test. Each writes into variables of the caller,
// which must outlive the request. Results: 0 done, -1 broken reply.
#pragma once

#include "common/AutoDestroy.h"
#include "common/Compiler.h"
#include "lib/clients-services/KRAHTTPCAgent.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRAHTTPCDirective;
class KRAHTTPCTree;
class KRAHTTPCValidate;

// The "stamp" child into stamp. Without one: broken outside a transaction;
// inside one (counter given) only the answer that takes the counter to 0
// is broken, and the caller's stamp keeps its value.
class KRA_EXPORT KRAStampParser : public KRARequestComplexAnswer {
public:
    // Takes a reference to counter (may be null) and counts this command.
    KRAStampParser(int& stamp, KRAHTTPCAgent::TransactionCmdCounter* counter);
    ~KRAStampParser() override;

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int& m_stamp;
    auto_destroy<KRAHTTPCAgent::TransactionCmdCounter> m_counter;
    // A parser lowers the count at most once, so the count never goes below
    // what the commands still waiting hold, whoever calls parse again.
    bool m_lowered;
};

// The answer of insert, put and delete: "ok", then the stamp.
class KRA_EXPORT KRAHTTPCOKParser : public KRAStampParser {
public:
    KRAHTTPCOKParser(int& stamp, KRAHTTPCAgent::TransactionCmdCounter* counter)
        : KRAStampParser(stamp, counter)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// The answer of get: the items of a "tree" child appended to tree (no
// "tree" leaves it as it was), then the stamp. A tree that cannot be read
// is broken before the stamp is looked at.
class KRA_EXPORT KRAHTTPCTreeParser : public KRAStampParser {
public:
    KRAHTTPCTreeParser(int& stamp, KRAHTTPCTree& tree,
                       KRAHTTPCAgent::TransactionCmdCounter* counter)
        : KRAStampParser(stamp, counter), m_tree(tree)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // Appends the "section" and then the "directive" children of the
    // cursor's element to tree; the cursor ends where it started on
    // success. An item without "name" stops the read with -1: the items
    // before it stay, it and those after it are not added. Sections nested
    // deeper than KRAHTTPCTree::kMaxSectionDepth fail the read the same way.
    static int parseTree(KRAHTTPCTree& tree, KRAMessageIterator* it);
    // The "section" children into tree.sections; depth counts the section
    // levels above the cursor's element.
    static int parseSection(KRAHTTPCTree& tree, KRAMessageIterator* it, int depth);
    // The "directive" children into tree.directives.
    static int parseDirective(KRAHTTPCTree& tree, KRAMessageIterator* it);
    // "value" (missing: empty) and "name" (missing: -1) of the cursor's
    // element into item.
    static int parseNameValue(KRAHTTPCDirective& item, KRAMessageIterator* it);

private:
    static int parseLevel(KRAHTTPCTree& tree, KRAMessageIterator* it, int depth);

    KRAHTTPCTree& m_tree;
};

// The answer of validate: "status" (required) and then the Base64
// "message" (required; the status read before stays).
class KRA_EXPORT KRAHTTPCValidateParser : public KRARequestComplexAnswer {
public:
    explicit KRAHTTPCValidateParser(KRAHTTPCValidate& result) : m_result(result) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAHTTPCValidate& m_result;
};
