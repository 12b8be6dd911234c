// The answer parser of a periodic monitor's request. The request stays
// open: the acknowledging "ok" passes, and every other reply is one data
// packet that becomes a record of the monitor's kind, read by the record
// parser P in the live form and handed to the request's monitor handler.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAOKParser.h"
#include "lib/request/KRARequestContext.h"

#include <type_traits>

template <class P>
class KRA_EXPORT KRAMonitorDataParser : public KRAOKParser {
public:
    typedef typename P::Record Record;

    KRAMonitorDataParser() : KRAOKParser(true) {}

    // kMore for the "ok" (also when the packet carries data too) and for
    // every data packet read; -1 for a broken packet, which reaches no
    // handler. Never 0: the request stays open until it is stopped.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override
    {
        int result = KRAOKParser::parse(context, reply);
        if (result != -1)
            return result;
        // The record and its parser live on this stack: a rejected packet
        // leaves nothing behind, and a handler cannot keep the reference.
        Record record;
        P parser = liveParser(record);
        if (parser.parse(context, reply) != 0)
            return -1;
        if (context)
            context->sendData(record);
        return kMore;
    }

private:
    // The parsers of kinds that exist only live take the record alone.
    static P liveParser(Record& record)
    {
        if constexpr (std::is_constructible<P, Record&, bool>::value)
            return P(record, true);
        else
            return P(record);
    }
};
