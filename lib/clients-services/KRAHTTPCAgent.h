// The client proxy of the web-server configuration of a VE: every call
// becomes one command to the operator "httpc" on the proxy's node. Changes
// carry the stamp of the configuration the caller last saw, and every
// answer to a change or a read brings the current stamp back. Inside a
// transaction a shared counter lets only some answers carry the stamp.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"
#include "lib/request/KRAHTTPC.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRAHTTPCDirective;
class KRAHTTPCSection;
class KRAMessageIterator;
class KRANodeGeneric;
class KRARequestComplexAnswer;

class KRA_EXPORT KRAHTTPCAgent : public KRARequestModificatorImpl<KRAHTTPC>,
                                 public virtual KRAHTTPC {
public:
    // The stamp-reading commands of one transaction still waiting for an
    // answer that carries a stamp: each parser of such a command holds a
    // reference and adds one to count; each of their answers without a stamp
    // takes one away, and the answer that brings it to 0 is broken, so a
    // transaction fails only when none of its answers carried a stamp.
    class KRA_EXPORT TransactionCmdCounter : public virtual ConstRef {
    public:
        int count = 0;

    protected:
        // Deleted only through destroy() with the last reference.
        ~TransactionCmdCounter() override {}
    };

    // Writes each section of a list as a new "section" child of the cursor's
    // element, with its name, value and nested level; the cursor ends where
    // it started. Write failures are not reported.
    class KRA_EXPORT SerializeKRAHTTPCSection {
    public:
        explicit SerializeKRAHTTPCSection(KRAMessageIterator* it) : m_cursor(it) {}
        void operator()(const KRAHTTPCSection* section) const;

    private:
        KRAMessageIterator* m_cursor;
    };

    // The same for directives, as "directive" children.
    class KRA_EXPORT SerializeKRAHTTPCDirective {
    public:
        explicit SerializeKRAHTTPCDirective(KRAMessageIterator* it) : m_cursor(it) {}
        void operator()(const KRAHTTPCDirective* directive) const;

    private:
        KRAMessageIterator* m_cursor;
    };

    explicit KRAHTTPCAgent(KRANodeGeneric* node);
    ~KRAHTTPCAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent; inside a transaction 0 at once. A null stamp, version or result
    // pointer, a null tree of get and a tree of insert whose sections nest
    // deeper than KRAHTTPCTree::kMaxSectionDepth are refused with -1 (last
    // error -6): nothing is sent and nothing joins an open transaction.
    int insert(const KRAHTTPCElementInfo& info, const KRAHTTPCTree& tree, int* stamp, bool unique,
               InsertType where) override;
    int put(const KRAHTTPCElementInfo& info, int* stamp) override;
    int deleteElem(const KRAHTTPCElementInfo& info, int* stamp) override;
    // The answer's items are appended to tree.
    int get(const KRAHTTPCElementInfo& info, KRAHTTPCTree* tree, int* stamp,
            bool recursive) override;
    // path names the web server's control program inside the VE; empty: the
    // operator's default.
    int getVersion(int veid, std::string* version, const std::string& path) override;
    int validate(int veid, KRAHTTPCValidate* result, const std::string& path) override;
    int restart(int veid, const std::string& path) override;
    int reload(int veid, const std::string& path) override;
    int analize(int veid, const std::string& config) override;

    // A new counter replaces the one of a transaction left open; the
    // commands already queued keep their own references to the old one.
    int beginTransaction() override;
    int endTransaction(KRARequestHandler* handler) override;

    KRAHTTPC* getThis() override { return this; }

protected:
    // A new counter with one reference, the proxy's.
    virtual TransactionCmdCounter* newTransactionCounter();

private:
    // Opens command with the element's address (veid, path, config, the
    // stamp unless command is get, the defines); null when no packet could
    // be made.
    KRAMessageIterator* beginConfigOp(const KRAHTTPCElementInfo& info, int command);
    // Sends command with veid and text as pathElement: a control program
    // path only when given, a configuration text always. parser may be null
    // (the answer must hold "ok").
    int commonOp(int command, int veid, const std::string& text, int pathElement,
                 KRARequestComplexAnswer* parser);
    // Drops the proxy's reference to the transaction's counter.
    void releaseCounter();

    TransactionCmdCounter* m_counter;
};
