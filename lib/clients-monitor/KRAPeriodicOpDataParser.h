// The frame of every statistics record parser: the data section of a record
// is read first and its time interval after it, so a record with broken
// data is rejected before its interval is looked at. A parser reads either
// the live form (monitor packets and direct answers: value blocks with
// "cur") or the stored-log form (value blocks with "avg", "min", "max").
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAMessageIterator.h"

#include <ctime>

template <class T>
class KRA_EXPORT KRAPeriodicOpDataParser : public KRARequestComplexAnswer {
public:
    typedef T Record;

    // record is the caller's and is only written to.
    KRAPeriodicOpDataParser(T& record, bool live) : m_record(&record), m_live(live) {}

    // 0, or -1 when the data section or the interval is broken.
    int parse(KRARequestContext* context, KRAMessageIterator* in) override
    {
        if (parseData(context, in) != 0)
            return -1;
        return parseIntervalSection(in);
    }

    // The record's own elements among the children of the cursor's element;
    // 0 or -1. Kinds with an interval return with the cursor back on the
    // element they started from.
    virtual int parseData(KRARequestContext* context, KRAMessageIterator* in) = 0;
    // The kinds without a time interval read nothing.
    virtual int parseIntervalSection(KRAMessageIterator*) { return 0; }

protected:
    T* m_record;
    bool m_live;
};

// The frame of the kinds that carry "interval" {"start_time", "end_time"}
// after their data; both times are required.
template <class T>
class KRA_EXPORT KRATimeIntervalParser : public KRAPeriodicOpDataParser<T> {
public:
    KRATimeIntervalParser(T& record, bool live) : KRAPeriodicOpDataParser<T>(record, live) {}

    int parseIntervalSection(KRAMessageIterator* in) override
    {
        const int kInterval = 1086, kStart = 1063, kEnd = 1064;
        if (in->seek(kInterval) != 0)
            return -1;
        long start = 0, end = 0;
        if (in->getValueTime(&start, kStart) != 0)
            return -1;
        this->m_record->interval.start_time = time_t(start);
        if (in->getValueTime(&end, kEnd) != 0)
            return -1;
        this->m_record->interval.end_time = time_t(end);
        in->seekUp();
        return 0;
    }
};
