// The client proxy of the login ticket operator "ticketm": log in from an
// address, prove the login by address and ticket, keep and read named data
// with the ticket and log out. Tickets and data values are credentials: the
// proxy puts them on the wire only (ticket as plain text, values as
// Base64), never into an error, progress or log text.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRATicketm.h"

#include <string>
#include <utility>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRATicketmAgent : public KRARequestModificatorImpl<KRATicketm>,
                                   public virtual KRATicketm {
public:
    typedef std::pair<std::string, std::string> Pair; // key, value

    // Writes one pair as a "data" element below the command element at the
    // cursor, which ends where it began.
    class KRA_EXPORT SerializeData {
    public:
        explicit SerializeData(KRAMessageIterator* it) : m_it(it) {}
        void operator()(const Pair& pair);

    private:
        KRAMessageIterator* m_it;
    };

    explicit KRATicketmAgent(KRANodeGeneric* node);
    ~KRATicketmAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else the framework's failure with the last error set; asynchronous
    // calls 0 once sent. A null output is refused with -6 and nothing is
    // sent.
    // The answered ticket lands in ticket; an answer without one leaves it.
    int login(const std::string& ip, std::string* ticket) override;
    int logout(const std::string& ip, const std::string& ticket) override;
    int verify(const std::string& ip, const std::string& ticket) override;
    int put(const std::string& ip, const std::string& ticket,
            const std::vector<Pair>& data) override;
    // The pairs answered for keys are appended to data.
    int get(const std::string& ip, const std::string& ticket, const std::vector<std::string>& keys,
            std::vector<Pair>* data) override;

    KRATicketm* getThis() override { return this; }

protected:
    // Begins command with ip and, when given, ticket. Null when the packet
    // could not be begun; the call is then refused (a pending handler is
    // told) and the caller returns -1. The caller deletes the cursor.
    KRAMessageIterator* beginCommand(int command, const std::string& ip, const std::string* ticket);

private:
    int sendTicket(int command, const std::string& ip, const std::string& ticket);
};
