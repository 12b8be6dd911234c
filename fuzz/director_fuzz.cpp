// Messages from any bytes through the routing of an in-process director
// whose accessers (two operators, two clients, the uplink when there is
// one) keep count of what they are handed instead of starting processes.
// The first byte picks the sender (a client, an operator, the uplink, or
// nobody) and whether there is an uplink; the rest frame the message.
// Invariants: no crash or leak, no accesser entered twice, and the
// subscriptions and registrations change only for the sending client.
#include "FuzzSupport.h"
#include "support/TemporaryAgentRoot.h"

#include "connection/KRAEventLoop.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/KRADirector.h"

#include <map>
#include <set>
#include <string>

namespace {

// Takes every message and destroys it.
class Sink : public KRAAccesser {
public:
    explicit Sink(KRAOperator* owner, KRAOpFactory* factory = nullptr)
        : KRAAccesser(owner, factory)
    {}
    bool send(KRAMessage* message) override
    {
        message->destroy();
        ++handed;
        return true;
    }
    int init() override { return 1; }
    void disconnect(KRATransport*) override {}
    int reconfigure() override { return 0; }
    KRATransport* getFreeTransport() override { return nullptr; }
    size_t handed = 0;
};

class SinkFactory : public KRAOpFactory {
public:
    explicit SinkFactory(const char* name) : KRAOpFactory(name, 32) {}
    KRAOperator* newOperator() override { return nullptr; }
    KRAAccesser* newAccesser(KRAOperator* owner) override { return new Sink(owner, this); }
};

SinkFactory op("op");
SinkFactory system("system");

using Entries = std::multimap<std::string, KRAAccesser*>;

// The entries of held whose accesser is neither sender nor named.
Entries others(const Entries& held, KRAAccesser* sender, KRAAccesser* named)
{
    Entries kept;
    for (const auto& entry : held) {
        if (entry.second != sender && entry.second != named)
            kept.insert(entry);
    }
    return kept;
}

KRAMessage* emptyConfiguration()
{
    KRAMessage* message = KRAMsgFactory::createNew();
    message->create("packet");
    KRAMessageIteratorPtr(message->newIterator())->newChild("data", "");
    return message;
}

// The request of accesser name to subscribe to "news".
void subscribe(KRADirector* director, const char* name)
{
    KRAMessage* request = director->genPacket("", 0, "s", KRA_PROTOCOL_VERSION);
    request->setOrigin(name);
    request->setType(KRA_MSG_REQUEST);
    {
        KRAMessageIteratorPtr cursor(request->newIterator());
        cursor->seek("data");
        cursor->newChild("system", "");
        cursor->newChild("subscribe", "");
        cursor->newChild("name", "");
        cursor->putValue(std::string("news"), std::string());
    }
    director->handleIncoming(request, director->findAccesser(name));
}

} // namespace

// A fuzzed `configuration` command saves the agent configuration: into a
// folder of this run, never the node's.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kratest::useTemporaryAgentRoot("director_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    KRAMessage* message = kfuzz::messageFromBytes(data, size, 1);
    if (!message)
        return 0;
    // Given a configuration, the director reads no file.
    static KRAMessage* configuration = emptyConfiguration();
    KRAEventLoop* loop = new KRAEventLoop("director");
    KRADirector* director = new KRADirector("director", loop, configuration);
    loop->destroy();
    if (data[0] & 4)
        director->initAccesser(new Sink(director));
    director->addClient("c1", new Sink(director));
    director->addClient("c2", new Sink(director));
    // c2 and the operator hold entries before the message comes.
    subscribe(director, "c2");
    subscribe(director, "op");
    KRAAccesser* senders[] = {director->findAccesser("c1"), director->findAccesser("op"),
                              director->getAccesser(), nullptr};
    KRAAccesser* sender = senders[data[0] & 3];
    // A request's origin names the accesser it subscribes or registers. The
    // director stamps a client's origin with the client's name, so a client
    // acts for itself alone; operators, the uplink and the director's own
    // messages name whom they act for.
    KRAAccesser* named =
        sender == senders[0] ? sender : director->findAccesser(message->getOrigin());
    const Entries subscribedBefore = others(director->getSubscriptions(), sender, named);
    const Entries registeredBefore = others(director->getRegisteredClients(), sender, named);

    director->handleIncoming(message, sender);

    std::set<KRAAccesser*> seen;
    for (const auto& entry : director->getAccessers())
        kfuzz::check(seen.insert(entry.second).second, "an accesser entered twice");
    kfuzz::check(others(director->getSubscriptions(), sender, named) == subscribedBefore,
                 "another accesser's subscriptions changed");
    kfuzz::check(others(director->getRegisteredClients(), sender, named) == registeredBefore,
                 "another accesser's registrations changed");
    delete director;
    return 0;
}
