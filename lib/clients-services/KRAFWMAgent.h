// The client proxy of the firewall operator "fwm": lists, stores and removes
// the firewall rules of a VE and switches its firewall on and off. Every
// command carries the VE's id first. Rules go out as given: the firewall
// files of the node check them before any tool sees them.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFWM.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;
class KRARequestComplexAnswer;

class KRA_EXPORT KRAFWMAgent : public KRARequestModificatorImpl<KRAFWM>, public virtual KRAFWM {
public:
    explicit KRAFWMAgent(KRANodeGeneric* node);
    ~KRAFWMAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else the framework's failure with the last error set; asynchronous
    // calls 0 once sent. A null output is refused with -6 and nothing is
    // sent.
    int get(int veid, std::vector<KRAFWRule>* rules) override; // appended to
    int set(int veid, const KRAFWRule& rule) override;
    // A null rule sends the command with the veid only.
    int deleteRule(int veid, const KRAFWRule* rule) override;
    int is_enabled(int veid, bool* enabled) override;
    int enable(int veid) override;
    int disable(int veid) override;

    KRAFWM* getThis() override { return this; }

    // Writes a "rule" element below the cursor, which ends where it began.
    static void serializeFWRule(KRAMessageIterator* it, const KRAFWRule& rule);
    // Writes element {host, mask} when the host is not empty.
    static void serializeAddress(KRAMessageIterator* it, int element,
                                 const std::pair<std::string, std::string>& address);
    // Writes element {first_port, last_port} when the first port is set.
    static void serializePorts(KRAMessageIterator* it, int element,
                               const std::pair<int, int>& ports);

private:
    // command with the veid and, when given, the rule; answer (taken over,
    // may be null) reads the reply.
    int send(int command, int veid, const KRAFWRule* rule, KRARequestComplexAnswer* answer);
};
