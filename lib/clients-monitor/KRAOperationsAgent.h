// The client proxy of the operations a node carries out: their history,
// read through the log and operations database by file; their live
// progress, through a subscription; the cancellation of one, a system
// command of the director; and the short description of an operation kind,
// from the node's vocabulary.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/request/KRAOperations.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRANodeGeneric;
class KRAOperationsSubscriber;

class KRA_EXPORT KRAOperationsAgent : public KRARequestModificatorImpl<KRAOperations>,
                                      public virtual KRAOperations {
public:
    explicit KRAOperationsAgent(KRANodeGeneric* node);
    // Closes the subscription; listeners still registered get no callback.
    ~KRAOperationsAgent() override;

    // Needs a pending asynchronous handler and a list; otherwise refused
    // with -1 (invalid parameters) and nothing is sent. Records are
    // appended after those operations already holds.
    int getOps(const KRAOpsGetOptions& options,
               std::vector<KRARequestProgressData>* operations) override;
    // Opens the subscription when needed; 0, or -1 when it cannot be opened.
    int subscribe(KRAOpsUpdateHandler* listener) override;
    // Forgets the listener without a callback; 0.
    int unsubscribe(KRAOpsUpdateHandler* listener) override;
    // Asks the director to cancel the request with that identifier.
    int cancel(const std::string& id) override;
    // The vocabulary's "short" text of the operation's kind; -1 without an
    // op, a node with a vocabulary or a vocabulary. A kind that the
    // vocabulary does not know leaves description unchanged.
    int getOperationDescription(const KRARequestProgressData& operation,
                                std::string& description) override;

    KRAOperations* getThis() override { return this; }

private:
    KRAOperationsSubscriber* subscriber;
};
