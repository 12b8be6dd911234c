// The driver of one haul: it makes the serializer and the deserializer,
// creates them, gives each the other's connector, initialises each with its
// node and parameters, runs the haul's own stages and finishes both ends.
// Concrete hauls supply the two ends and the stages.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRAProgressProcess.h"

class DRAHaulConnector;
class DRAHaulSerializerBase;
class DRAHaulSerializerBaseParams;
class KRANode;

class KRA_EXPORT DRAHaulControl : public KRAFunctional,
                                  public virtual KRAErrorProcessSys,
                                  public virtual KRAProgressProcessSys {
public:
    DRAHaulControl();
    // Deletes the connectors, then the ends, then releases the nodes.
    ~DRAHaulControl() override;
    DRAHaulControl(const DRAHaulControl&) = delete;
    DRAHaulControl& operator=(const DRAHaulControl&) = delete;

    // The haul's stages, once both ends are created and initialised; the
    // result becomes that of start().
    virtual int run() = 0;
    // A new serializer end (owned by the control from then on), or null.
    virtual DRAHaulSerializerBase* makeSerializer() = 0;
    // A new deserializer end, or null.
    virtual DRAHaulSerializerBase* makeDeserializer() = 0;

    // Runs the whole haul: the serializer works on srcNode with srcParams,
    // the deserializer on dstNode with dstParams. Both ends are finished
    // before it returns, serializer first. The result of run(), or -1 when an
    // end is not made, created or initialised (the last error then holds the
    // failing end's, except when it was not made). One haul per control: a
    // second call returns -1 and changes nothing.
    int start(KRANode* srcNode, DRAHaulSerializerBaseParams* srcParams, KRANode* dstNode,
              DRAHaulSerializerBaseParams* dstParams);
    // Finishes the serializer, then the deserializer, those that exist; their
    // results are ignored. Returns result.
    int finishSerializers(int result);

    // What start() made; null before (and for an end not made).
    DRAHaulSerializerBase* getSerializer() const { return m_serializer; }
    DRAHaulSerializerBase* getDeserializer() const { return m_deserializer; }
    DRAHaulConnector* getSerializerConnector() const { return m_serializerConnector; }
    DRAHaulConnector* getDeserializerConnector() const { return m_deserializerConnector; }
    // The nodes given to start() (no new reference).
    KRANode* getSrcNode() const { return m_srcNode; }
    KRANode* getDstNode() const { return m_dstNode; }

private:
    // Copies end's last error into the control and finishes both ends: -1.
    int failWith(DRAHaulSerializerBase* end);

    bool m_started;
    KRANode* m_srcNode;
    KRANode* m_dstNode;
    DRAHaulSerializerBase* m_serializer;
    DRAHaulSerializerBase* m_deserializer;
    DRAHaulConnector* m_serializerConnector;
    DRAHaulConnector* m_deserializerConnector;
};
