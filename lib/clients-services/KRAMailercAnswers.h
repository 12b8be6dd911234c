// Answer parsers of the mail service operator: forwards, mailboxes, mailing
// lists in short and full form, and mail domains. Each writes into a list or
// record of the caller, which must outlive the request; lists are appended
// to, never cleared, and the entries read before a broken one stay.
// Results: 0 done, -1 broken reply. Passwords are never read back.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <string>
#include <vector>

class KRAEMailForward;
class KRAMailBox;
class KRAMailListInfo;
class KRAMailListInfoEx;

// Every "forward": a required "origin" and at least one "destination".
class KRA_EXPORT KRAEMailForwardListParser : public KRARequestComplexAnswer {
public:
    explicit KRAEMailForwardListParser(std::vector<KRAEMailForward>& forwards)
        : m_forwards(forwards)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAEMailForward>& m_forwards;
};

// Every "mbox": its name ("mbox") and "size" are required; inside an
// "autoresponder" so is "enable". An "exclude" gives a pair only when it
// holds a sender or a subject.
class KRA_EXPORT KRAMailBoxListParser : public KRARequestComplexAnswer {
public:
    explicit KRAMailBoxListParser(std::vector<KRAMailBox>& mboxes) : m_mboxes(mboxes) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAMailBox>& m_mboxes;
};

// Every "mlist" in short form.
class KRA_EXPORT KRAMailListInfoListParser : public KRARequestComplexAnswer {
public:
    explicit KRAMailListInfoListParser(std::vector<KRAMailListInfo>& mlists) : m_mlists(mlists) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // The list at the cursor (on an "mlist" element): "name" and "owner"
    // required, "subscribers" kept when absent. The fields read before a
    // missing one keep their new values.
    static int parse(KRAMessageIterator* it, KRAMailListInfo& mlist);

private:
    std::vector<KRAMailListInfo>& m_mlists;
};

// The answer's "mlist" in full form; the texts absent from it keep their
// values, and an answer without "mlist" leaves the record as it was.
class KRA_EXPORT KRAMailListInfoExParser : public KRARequestComplexAnswer {
public:
    explicit KRAMailListInfoExParser(KRAMailListInfoEx& mlist) : m_mlist(mlist) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAMailListInfoEx& m_mlist;
};

// The required "name" of every "domain".
class KRA_EXPORT KRADomainListParser : public KRARequestComplexAnswer {
public:
    explicit KRADomainListParser(std::vector<std::string>& domains) : m_domains(domains) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<std::string>& m_domains;
};
