// The base of everything that handles messages inside one process of the
// agent: an identifier, one accesser of its own, the configuration it was
// given and the event loop of its process.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAAccesser;
class KRAEventLoop;
class KRAMessage;

class KRA_EXPORT KRAOperator {
public:
    // Leaves the process title alone; the process still leads a group of
    // its own, so that a kill of the group reaches only this operator.
    KRAOperator();
    // Sets the process title "[id]" as well.
    explicit KRAOperator(const std::string& id);
    virtual ~KRAOperator();

    KRAOperator(const KRAOperator&) = delete;
    KRAOperator& operator=(const KRAOperator&) = delete;

    // Takes ownership of accesser.
    virtual KRAAccesser* initAccesser(KRAAccesser* accesser);
    virtual const char* getID();
    // A new identifier forgets the configuration given for the old one.
    virtual void setID(const std::string& id);
    // A new empty packet from this operator, owned by the caller; target is
    // written only when not empty.
    virtual KRAMessage* genPacket(const std::string& target, int priority, const std::string& id,
                                  int version);
    virtual void init();
    virtual void initAll();
    // message belongs to the callee.
    virtual void handleIncoming(KRAMessage* message, KRAAccesser* accesser) = 0;
    // message stays the caller's.
    virtual void notify(KRAMessage* message, int code, const std::string& text);
    // The loss of the own accesser ends the process's loop; any other
    // accesser is not this operator's business.
    virtual void disconnect(KRAAccesser* accesser);
    // message stays the caller's; the operator keeps a reference of its own.
    virtual void setConfiguration(KRAMessage* message);
    virtual int reconfigure();

    // The loop the operator's accessers and transports run on; the operator
    // takes a reference of its own.
    void setLoop(KRAEventLoop* loop);
    KRAEventLoop* getLoop() const { return m_loop; }
    KRAAccesser* getAccesser() const { return m_accesser; }
    KRAMessage* getConfiguration() const { return m_configuration; }

protected:
    KRAAccesser* m_accesser = nullptr;
    std::string m_id;
    KRAMessage* m_configuration = nullptr;
    KRAEventLoop* m_loop = nullptr;
    std::string m_secondText;
};
