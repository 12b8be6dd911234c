// The answer parsers of the log and operations database commands. Each
// writes only into the caller's output and appends to lists, never clearing
// them.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <ctime>
#include <string>
#include <vector>

class KRALogInfo;
class KRATopSetContType;
struct KRARequestProgressData;

// "log_path" as text; a missing one is a broken answer.
class KRA_EXPORT KRAGetLogPathParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetLogPathParser(std::string* path) : m_path(path) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::string* m_path;
};

// "date" as a time value; a missing or unreadable one leaves the caller's
// time unchanged and is no failure.
class KRA_EXPORT KRATimeParser : public KRARequestComplexAnswer {
public:
    explicit KRATimeParser(time_t& time) : m_time(time) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    time_t& m_time;
};

// "total", then every "set" {"veid", "value"}. Without "total" nothing is
// read; a set missing either value breaks the answer after the earlier sets
// were appended.
class KRA_EXPORT KRAGetTopParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetTopParser(KRATopSetContType& result) : m_result(result) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRATopSetContType& m_result;
};

// Every "log_info" with its VE list, the names of its classes and its
// optional period and times. A log without classes is kept with none.
class KRA_EXPORT KRALogInfoListParser : public KRARequestComplexAnswer {
public:
    explicit KRALogInfoListParser(std::vector<KRALogInfo>& logs) : m_logs(logs) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRALogInfo>& m_logs;
};

// One progress record per "progress" child.
class KRA_EXPORT KRAOpsListParser : public KRARequestComplexAnswer {
public:
    explicit KRAOpsListParser(std::vector<KRARequestProgressData>& operations)
        : m_operations(operations)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // Appends a record for each "progress" child of the cursor's element, in
    // order; the cursor ends where it began.
    static void readAll(KRAMessageIterator* in, std::vector<KRARequestProgressData>& out);

private:
    std::vector<KRARequestProgressData>& m_operations;
};
