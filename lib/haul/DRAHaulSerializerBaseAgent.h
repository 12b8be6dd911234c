// The client proxy of a haul end that lives in a serializer operator: each
// operation of the end is one command (create, init, connect, do_stage,
// finish) to the operator named by the proxy's id. The answer to create
// gives the number of the operator process that keeps the end; every later
// command carries it as dst/index so that the director hands it to that same
// process, and all commands of the proxy go out under the first one's
// message identifier. The concrete remote ends give the operator name and
// write and read their parameter record.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATaskId.h"
#include "lib/haul/DRAHaulSerializerBase.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class DRAHandle;
class KRAMessageIterator;
class KRANodeGeneric;
class KRARequestComplexAnswer;

class KRA_EXPORT DRAHaulSerializerBaseAgent
    : public KRARequestModificatorImpl<DRAHaulSerializerBaseAgent>,
      public virtual DRAHaulSerializerBase {
public:
    // A proxy on node whose commands go to the operator id (empty for null:
    // setId() must then name one before the first command).
    DRAHaulSerializerBaseAgent(KRANodeGeneric* node, const char* id);
    ~DRAHaulSerializerBaseAgent() override;

    // create: 0 once the answer gave the process index. Goes out with
    // priority 3000 unless a priority option replaces it.
    int create() override;
    // init: writes peer's connector as target and the record (through
    // serializeParams) as param; once the operator answered ok, keeps the
    // arguments as the base's init does and returns 0; otherwise -1 with
    // nothing kept. peer must be the connector of another proxy.
    int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params) override;
    // A new DRAHaulConnectorAgent for this end, owned by the caller.
    DRAHaulConnector* createConnectorFromSelf() override;
    // finish: the result parameters are read into the record held (none:
    // any answer without an error will do).
    int finish() override;
    // connect: the operator joins this end to peer's (the connector of
    // another proxy) and answers the names of the two stream handles. The
    // pair (the caller's reference), or null.
    DRAHandlePair* connect(DRAHaulConnector* peer) override;
    using KRARequestModificatorImpl<DRAHaulSerializerBaseAgent>::connect;
    // The concrete end's record under the cursor (init's param element).
    virtual int serializeParams(DRAHaulSerializerBaseParams* params, KRAMessageIterator* it) = 0;
    // Reads finish's results at the cursor (the operator's element of the
    // answer) into params; 0 on success.
    virtual int deserializeParams(KRAMessageIterator* it, DRAHaulSerializerBaseParams* params) = 0;
    DRAHaulSerializerBaseAgent* getThis() override;

    const std::string& getId() const { return m_id; }
    const std::string& getIndex() const { return m_index; }
    // Stores the operator name and makes it the target of the commands.
    void setId(const std::string& id);
    // The number of the operator process that keeps the end, as text.
    void setIndex(const std::string& index) { m_index = index; }

    // Prepares the command begun under it: the proxy's message identifier,
    // the complex bit in the packet's type, progress and log on, and
    // dst/index once the index is known. 0, or -1 when dst could not be
    // written (the command still goes, without the index).
    virtual int putIndex(KRAMessageIterator* it);

    // Stage commands, used by the concrete haul's run().
    // Begins do_stage with its name; the cursor on the command (the caller
    // deletes it and may add elements under it first), or null.
    KRAMessageIterator* beginStage(const char* name);
    // Sends the stage begun last, expecting ok.
    int endStage();
    // Sends it with parser (owned by the request from then on).
    int endStageWithAnswer(KRARequestComplexAnswer* parser);
    int callStage(const char* name);
    // do_stage{name, handle{value}}; handle names a stream of a pair that
    // connect() returned.
    int callStageWithHandle(const char* name, DRAHandle* handle);
    // Writes handle{value} under the cursor; -1 unless handle is a
    // DRAHandleAgent.
    int putHandle(KRAMessageIterator* it, DRAHandle* handle);

private:
    // Begins command id and prepares it with putIndex(); the cursor or null.
    KRAMessageIterator* beginHaulCommand(int id);
    // Refuses a call whose peer is not another proxy's connector.
    int refusePeer();

    KRATaskId m_taskId;
    std::string m_index;
    std::string m_id;
};
