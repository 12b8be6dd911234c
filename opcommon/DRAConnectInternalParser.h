// The answer parser of connect_internal. Once the command is written it
// switches the exclusive connection to raw bytes; when the switch has
// completed it tells the request's handler (a progress with status 1),
// which then answers the client's connect with the two stream names.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRA_EXPORT DRAConnectInternalParser : public KRARequestComplexAnswer {
public:
    DRAConnectInternalParser() = default;
    ~DRAConnectInternalParser() override;

    // 0 when the answer holds ok, -1 otherwise.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
    // First call: raw mode (-1 when it cannot be entered, which breaks the
    // request). Later calls: the switch is done, the main handler hears a
    // status-1 progress. 0.
    int writeFinished(KRARequestContext* context) override;

    bool isSwitched() const { return m_switched; }

private:
    bool m_switched = false;
};
