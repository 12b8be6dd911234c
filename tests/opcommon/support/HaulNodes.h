// Two linked nodes for hauls through the toy operators: n2 in its own
// process, n1 a director in another one on the caller's agent root, with the
// relay as its ssh; the client's node on n1 is a client accesser on a socket
// pair, on n2 a client of its kracon.sock. The toy serializer and
// deserializer are in both vocabularies, each in a pool of its own. Shared
// by the two-node haul tests and the haul benchmark; make it in a process of
// its own (runInSocketRoot), before anything there asks for an agent path.
//
// n1 forks its pools' processes as hauls need them: in the caller's process
// the client nodes' loops and a haul's two stages run library code at any
// time, and a process forked beside them could copy a lock one of them held
// (see support/ForkGate.h). In n1's own process only its main thread runs
// beside the director's loop, parked while it waits for the next command.
#pragma once

#include "opcommon/support/ToyHaul.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/TwoNodes.h"
#include "sys/support/SysRoot.h"

#include <functional>
#include <memory>
#include <string>

namespace kraopcommontest {

// The bytes of the two-node tests' hauls.
constexpr long long kHaulBytes = 4ll << 20;
// The client's request time-out: a haul that hangs fails within it.
constexpr unsigned kRequestTimeout = 10;

// A toy operator in a pool of two processes, one of them heavy.
class NodePoolFactory : public KRAOpFactory {
public:
    explicit NodePoolFactory(const char* id) : KRAOpFactory(id), m_id(id) {}
    KRAOperator* newOperator() override { return new ToyHaulOperator(m_id, switches); }
    KRAAccesser* newAccesser(KRAOperator* owner) override;

    ToySwitches switches;

private:
    const char* m_id;
};

// Put into kratest::extraTestFactories() before the nodes are made.
extern NodePoolFactory serializerFactory;
extern NodePoolFactory deserializerFactory;

// The checksum the deserializer answers for the pattern of size bytes.
std::string expectedChecksum(long long size);

class ClientNode;
class FirstNode;

struct HaulNodes {
    // How n1's director reaches n2: "" when it can, else why not. The
    // default is the relay as n1's ssh.
    using Link = std::function<std::string(HaulNodes&)>;

    // farAddress is n2's address, what n1's director opens its link to.
    explicit HaulNodes(const std::string& root, const Link& link = Link(),
                       const std::string& farAddress = "far");
    ~HaulNodes();
    HaulNodes(const HaulNodes&) = delete;
    HaulNodes& operator=(const HaulNodes&) = delete;

    // One haul of size bytes from n1 to n2: "<size received> <checksum>",
    // or "failed: " and the control's error. stageSeconds, when given, gets
    // the time of the send and receive stages alone (from the connected
    // ends to both answers).
    std::string haul(long long size = kHaulBytes, double* stageSeconds = nullptr);
    // Busy processes of n1's serializer pool.
    unsigned busy();
    // Lets count more starts of n1's process run for real (64 are allowed
    // from the start).
    void allowStarts(int count);

    // What a haul may leave behind, "" when nothing: busy toy operators on
    // either node; n1's links (each with its connection process) and n2's
    // clients beyond the test's own (a link's client has a connection
    // process there); a link's ssh or a zombie among the children of this
    // process, of n1 or of n2; descriptors beyond those of this process
    // and n1 at rest (as the first settled haul left them).
    std::string leftOver();
    // Waits up to 5 s for a haul's leftovers to go; what stayed.
    std::string settle();

    kratest::TwoNodes nodes; // first: n2 sets its own agent paths
    std::string skipReason;  // why link could not join the nodes (set before n1)
    krasystest::SysRoot node;
    std::unique_ptr<FirstNode> n1;
    ClientNode* n1Node = nullptr;
    ClientNode* n2Node = nullptr;
    int clients = 0;
    int restingFds = -1;    // counted when the first haul settled

private:
    void prepare(const Link& link);
    int n1Client();
    int nodeDescriptors();
};

} // namespace kraopcommontest
