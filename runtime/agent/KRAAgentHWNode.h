// A hardware node as operator code sees it: requests leave through the
// operator's agent pipe, or through an exclusive pipe of their own to
// another node, and everything of KRAHWNodeGeneric (caches, asynchronous
// requests) works on top of them.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAHWNodeGeneric.h"

#include <string>

class KRAOperatorAsync;
class KRAPipe;
class KRATimeoutHandler;

class KRA_EXPORT KRAAgentHWNode : public KRAHWNodeGeneric {
public:
    // name is the node's id; exclusive: each pipe is a new exclusive pipe
    // to the node named by id (by host: by its host name, which is the id
    // too), else the operator's agent pipe.
    KRAAgentHWNode(const char* name, KRAOperatorAsync* op, bool exclusive, bool byHost);
    ~KRAAgentHWNode() override;

    // Timers of the operator's loop; -1 without one.
    int addTimeoutHandler(KRATimeoutHandler* handler) override;
    int delTimeoutHandler(KRATimeoutHandler* handler) override;
    // The id when by host, else "".
    std::string getAgentAddress() override;
    // Reads the id at each call: it may be set after construction.
    KRAPipe* createPipe() override;

private:
    KRAOperatorAsync* m_operator;
    bool m_exclusive;
    bool m_byHost;
};
