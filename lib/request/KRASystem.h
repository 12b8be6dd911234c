// The management interface of links to other nodes, agent distribution. Its
// client proxy sends every call to the operator "system". The operations keep
// their slot order, which is the contract between the client proxies, the
// local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRANode;
class KRASystemNode;

class KRA_EXPORT KRASystem : public virtual KRARequestModificator<KRASystem>, public KRAFunctional {
public:
    ~KRASystem() override {}

    // The request option of the same name stays callable beside the
    // operation below.
    using KRARequestModificator<KRASystem>::connect;

    virtual int connect(std::string*, const std::string&, bool) = 0;
    virtual int close(const std::string&) = 0;
    virtual int distribute(KRANode*, const KRASystemNode&, std::string*) = 0;
    virtual int uninstall(KRANode*, bool) = 0;
};
