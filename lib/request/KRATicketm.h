// The management interface of login tickets. Its client proxy sends every call
// to the operator "ticketm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRA_EXPORT KRATicketm : public virtual KRARequestModificator<KRATicketm> {
public:
    ~KRATicketm() override {}

    virtual int login(const std::string&, std::string*) = 0;
    virtual int logout(const std::string&, const std::string&) = 0;
    virtual int verify(const std::string&, const std::string&) = 0;
    virtual int put(const std::string&, const std::string&,
                    const std::vector<std::pair<std::string, std::string>>&) = 0;
    virtual int get(const std::string&, const std::string&, const std::vector<std::string>&,
                    std::vector<std::pair<std::string, std::string>>*) = 0;
};
