// toyhaul: a haul serializer operator on DRAHaulControlOperator for the
// tests, the fuzz target and the benchmark, with a serializer whose steps
// fail on request and a stage table that records what ran.
//
// The binary form carries only dictionary names: the operator is
// "drafiletransfer_serializer" (its peer in two-node hauls
// "drafiletransfer_deserializer"), its parameter and result are a value.
// Stages:
//   record  ok, and the name is recorded
//   fail    the serializer's last error becomes "disk full", reported as 3305
//   handle  looks the request's handle up (getPhysHandle); ok when found
//   send    writes size bytes of a seeded pattern to the handle, then closes
//           its writing side; answers size
//   receive reads the handle to its end; answers size and the checksum as
//           value
#pragma once

#include "lib/haul/DRAHaulSerializerBaseLocal.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"
#include "opcommon/DRAHaulControlOperator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kraopcommontest {

constexpr const char* kToyHaul = "drafiletransfer_serializer";
constexpr const char* kToyPeer = "drafiletransfer_deserializer";

// The haul's parameter record; counts the live ones.
class ToyParams : public DRAHaulSerializerBaseParams {
public:
    ToyParams() { ++s_live; }
    ~ToyParams() override { --s_live; }
    static int live() { return s_live; }

    std::string value;

private:
    static int s_live;
};

// Which step of the haul fails.
struct ToySwitches {
    bool noSerializer = false; // createSerializer gives null
    bool failCreate = false;
    bool failInit = false;     // init keeps the record, then fails
    bool noStages = false;     // the operator supplies no stage table
    long long dieAfter = 0;    // receive kills its process (SIGKILL) after
                               // that many bytes: a peer that dies mid-haul
    std::string deathMarker;   // when set, only the receive that creates
                               // this file dies
};

class ToySerializer : public DRAHaulSerializerBaseLocal {
public:
    explicit ToySerializer(const ToySwitches& switches) : m_switches(switches) { ++s_live; }
    ~ToySerializer() override { --s_live; }
    static int live() { return s_live; }
    static int finished() { return s_finished; }

    int create() override { return m_switches.failCreate ? -1 : 0; }
    int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params) override;
    int finish() override;

private:
    ToySwitches m_switches;
    static int s_live;
    static int s_finished;
};

class ToyHaulOperator : public DRAHaulControlOperator {
public:
    explicit ToyHaulOperator(const char* id = kToyHaul, ToySwitches switches = ToySwitches());
    ~ToyHaulOperator() override;

    void setSwitches(const ToySwitches& switches);

    DRAHaulSerializerBaseParams* createParams() override { return new ToyParams; }
    // value is required; "bad" is refused.
    int parseParams(KRAMessageIterator* param, DRAHaulSerializerBaseParams* params) override;
    // value = the record's value.
    void putResultParams(DRAHaulSerializerBaseParams* params, KRAMessageIterator* reply) override;
    DRAHaulSerializerBase* createSerializer() override;

    int record(KRAMessageIterator* request, KRAMessageIterator* reply);
    int fail(KRAMessageIterator* request, KRAMessageIterator* reply);
    int handle(KRAMessageIterator* request, KRAMessageIterator* reply);
    int send(KRAMessageIterator* request, KRAMessageIterator* reply);
    int receive(KRAMessageIterator* request, KRAMessageIterator* reply);

    const std::vector<std::string>& ran() const { return m_ran; }
    // The stored handle's reference for tests that place one by hand.
    using DRAHaulControlOperator::storePhysHandle;

private:
    // True for the receive that is to die: no marker, or it made the marker.
    bool firstDeath() const;
    // The serializer's last error becomes text, answered as 3305; -1.
    int failStage(KRAMessageIterator* reply, const char* text);

    ToySwitches m_switches;
    std::vector<std::string> m_ran;
};

// The byte at offset of the seeded pattern send writes.
inline uint8_t toyPattern(uint64_t offset)
{
    return uint8_t((offset * 2654435761u) >> 13);
}
// Fills length bytes of the pattern from offset on.
inline void toyFill(uint8_t* block, uint64_t offset, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        block[i] = toyPattern(offset + i);
}
// FNV-1a over data, continuing from hash.
uint64_t toyChecksum(uint64_t hash, const uint8_t* data, size_t length);
constexpr uint64_t kToyChecksumStart = 0xcbf29ce484222325ull;

} // namespace kraopcommontest
