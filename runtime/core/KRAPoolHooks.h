// The late link through which a director learns that a pool lost an operator
// process that had sent sub-requests: the operators serving them may drop
// what they keep for it. The director fills the table when it starts.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAOperator;

// Starts null: while broadcastDisconnect is null a lost process is announced
// to nobody.
struct KRA_EXPORT KRAPoolHooks {
    // owner, accesser identifier, routing index as decimal text, then three
    // texts the pool leaves empty.
    void (*broadcastDisconnect)(KRAOperator* owner, const std::string& accesser,
                                const std::string& index, const std::string& first,
                                const std::string& second, const std::string& third);

    // The process-wide table.
    static KRAPoolHooks& table();
};
