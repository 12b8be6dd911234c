// Answer parsers of the users-and-groups operator: a user, a group, lists
// of them and the id ranges. Each writes into a record or list of the
// caller, which must outlive the request; lists are appended to, never
// cleared. Results: 0 done, -1 broken reply.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAGroup;
class KRAUGIDLimits;
class KRAUser;

// Accepts any answer: for commands whose caller asked for no record.
class KRA_EXPORT KRADummyParser : public KRARequestComplexAnswer {
public:
    KRADummyParser() {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// The "user" element of an answer into record. Strict (list entries): uid
// and shell are required. Lenient (an added user): a missing uid gives -1,
// a missing shell keeps the field. Both require the initial group.
class KRA_EXPORT KRAUserParser : public KRARequestComplexAnswer {
public:
    KRAUserParser(KRAUser& record, bool strict) : m_record(record), m_strict(strict) {}
    // No "user": 0 and the record untouched.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    // One user at the cursor (on a "user" element), which stays there.
    int parseUser(KRAMessageIterator* it);

private:
    KRAUser& m_record;
    bool m_strict;
};

// The "group" element of an answer into record; required.
class KRA_EXPORT KRAGroupParser : public KRARequestComplexAnswer {
public:
    explicit KRAGroupParser(KRAGroup& record) : m_record(record) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    // One group at the cursor (on a "group" element) with its members.
    int parseGroup(KRAMessageIterator* it);
    // Only the group's "name" and "gid", both required.
    int parseGroupNameID(KRAMessageIterator* it);

private:
    KRAGroup& m_record;
};

// Every "user" of an answer, read strictly, appended to list; none is fine.
// An entry that cannot be read ends the list with -1.
class KRA_EXPORT KRAUserListParser : public KRARequestComplexAnswer {
public:
    explicit KRAUserListParser(std::vector<KRAUser>& list) : m_list(list) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAUser>& m_list;
};

// Every "group" of an answer, each into a fresh record, appended to list.
class KRA_EXPORT KRAGroupListParser : public KRARequestComplexAnswer {
public:
    explicit KRAGroupListParser(std::vector<KRAGroup>& list) : m_list(list) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAGroup>& m_list;
};

// "limits" {umin, umax, gmin, gmax}, all required; stored in that order,
// so the bounds before the first missing one keep their new values.
class KRA_EXPORT KRAGetLimitsParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetLimitsParser(KRAUGIDLimits& limits) : m_limits(limits) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAUGIDLimits& m_limits;
};
