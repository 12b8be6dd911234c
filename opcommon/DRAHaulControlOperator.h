// The base of every haul serializer operator. For the haul client it
// creates the serializer the concrete operator supplies, initialises it
// against its peer, joins the two ends over one raw byte stream between two
// operator processes (connect, connect_internal), runs the named stages the
// concrete operator supplies, passes the serializer's progress to the
// requester and finishes. One haul per operator process at a time: every
// answer but the last keeps the process reserved for the haul.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAEventHandler.h"
#include "msg/KRAProtocol.h"
#include "runtime/agent/KRAOperatorAsync.h"

#include <map>
#include <string>

class DRAHandle;
class DRAHandleAgent;
class DRAHandleAgentInternal;
class DRAHaulConnector;
class DRAHaulSerializerBase;
class DRAHaulSerializerBaseAgentInternal;
class DRAHaulSerializerBaseParams;
class KRAMessageIterator;

class KRA_EXPORT DRAHaulControlOperator : public KRAOperatorAsync, public KRAEventHandler {
public:
    // What create requires of its request's time-out until reconfigure()
    // reads the pool's heavy limit.
    static constexpr int kHeavyTimeout = 360000;
    // Type bits of the answers: complex request, and more to come (the
    // process stays reserved); complex alone ends the haul.
    static constexpr int kHaulAnswerBits = KRA_MSG_COMPLEX | KRA_MSG_MORE;
    static constexpr int kHaulFinalBits = KRA_MSG_COMPLEX;

    DRAHaulControlOperator();
    explicit DRAHaulControlOperator(const std::string& id);
    // Ends the haul (destroyCmdContext()) and leaves the loop's SIGTERM.
    ~DRAHaulControlOperator() override;

    // The agent pipe, then this object as the handler of SIGTERM on the
    // operator's loop.
    void init() override;
    // Reads heavy_timeout_limit of the director's default_pool section
    // ("opd" for the operation director, else "gend"), then the base's
    // settings. -1 without configuration or without that section.
    int reconfigure() override;

    // What the concrete operator supplies.
    // A new empty parameter record of its haul, owned by the caller.
    virtual DRAHaulSerializerBaseParams* createParams() = 0;
    // Fills params from the cursor on init's param element; 0 on success.
    virtual int parseParams(KRAMessageIterator* param, DRAHaulSerializerBaseParams* params) = 0;
    // Writes the serializer's results into finish's answer.
    virtual void putResultParams(DRAHaulSerializerBaseParams* params,
                                 KRAMessageIterator* reply) = 0;
    // A new serializer, or null; the operator owns it from then on.
    virtual DRAHaulSerializerBase* createSerializer() = 0;

    // SIGTERM, on the loop's thread: the haul ends here, the process does
    // not (the runtime's kill sequence ends it).
    void process() override;
    using KRAOperatorFunctional::process;

    // The commands.
    int createCmd(KRAMessageIterator* request, KRAMessageIterator* reply);
    int finishCmd(KRAMessageIterator* request, KRAMessageIterator* reply);
    int connectCmd(KRAMessageIterator* request, KRAMessageIterator* reply);
    int connectInternalCmd(KRAMessageIterator* request, KRAMessageIterator* reply);
    int initCmd(KRAMessageIterator* request, KRAMessageIterator* reply);
    int doStageCmd(KRAMessageIterator* request, KRAMessageIterator* reply);

    // ORs bits into the type of the cursor's message; 0 or -1.
    static int changeType(KRAMessageIterator* cursor, int bits);
    // Keeps handle under its stream name, taking over the caller's
    // reference; a name already kept keeps its earlier handle (and the
    // caller's reference is released).
    void storePhysHandle(DRAHandleAgentInternal* handle);
    // The kept handle named like agent, as a new reference; null for none.
    DRAHandle* getPhysHandle(DRAHandleAgent* agent);
    // The kept handle named by the request's handle{value}, as a new
    // reference; null after writing error 400 "handle required" (no handle
    // element) or 3303 (no such handle) into reply.
    DRAHandle* getPhysHandle(KRAMessageIterator* request, KRAMessageIterator* reply);
    // error 3305 for the current stage with the serializer's last error.
    void reportStageError(KRAMessageIterator* reply);
    // Ends the haul of this process: finishes and deletes the serializer,
    // closes and forgets every kept handle.
    void destroyCmdContext();

    int getHeavyTimeout() const { return m_heavyTimeout; }
    DRAHaulSerializerBase* getSerializer() const { return m_serializer; }
    const std::string& getCurrentStage() const { return m_currentStage; }
    size_t physHandleCount() const { return m_physHandles.size(); }

protected:
    // The concrete operator's stages (not owned; the flag of a row is not
    // read): set in its constructor, living as long as the operator.
    void setStages(KRAOpMethodMap* stages) { m_stages = stages; }

private:
    // The peer's proxy and connector that init made: the serializer refers
    // to them until it is deleted.
    void forgetPeer();

    int m_heavyTimeout = kHeavyTimeout;
    KRAOpMethodMap* m_stages = nullptr;
    std::string m_currentStage;
    DRAHaulSerializerBase* m_serializer = nullptr;
    std::map<std::string, DRAHandleAgentInternal*> m_physHandles;
    DRAHaulSerializerBaseAgentInternal* m_peer = nullptr;
    DRAHaulConnector* m_peerConnector = nullptr;
    // connect's: its pending request reads the proxy's name when the peer
    // answers, so they stay until the haul ends.
    DRAHaulSerializerBaseAgentInternal* m_connectPeer = nullptr;
    DRAHaulConnector* m_connectConnector = nullptr;
};
