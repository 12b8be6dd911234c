/*
 * The toy haul operator and its serializer: named stages run on the operator and either stream a
 * generated byte pattern into a handle or read one back while checksumming it. send fills blocks
 * with toyFill at their byte offset, so receive can checksum the stream and expectedChecksum can
 * rebuild the same checksum from the size alone. The ToySwitches a factory passes in turn on
 * failures: a failing serializer init, no serializer, no stage table, or a receiver that kills its
 * own process after a byte count.
 */
#include "opcommon/support/ToyHaul.h"

#include "lib/haul/DRAHandle.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace kraopcommontest {

int ToyParams::s_live = 0;
int ToySerializer::s_live = 0;
int ToySerializer::s_finished = 0;

int ToySerializer::init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params)
{
    if (!m_switches.failInit)
        return DRAHaulSerializerBaseLocal::init(node, peer, params);
    // The record is ours whatever the result: kept, so that finish frees it.
    setParams(params);
    fsetLastError(-1, "%s", "no room for 100%s");
    return -1;
}

// Only counts finished serializers and reports success.
int ToySerializer::finish()
{
    ++s_finished;
    return 0;
}

namespace {

// The stage names a request may name; "none" is listed with no method.
KRAOpMethodMap::MapElem stageRows[] = {
    {"record", {kraOpMethod(&ToyHaulOperator::record), false}},
    {"fail", {kraOpMethod(&ToyHaulOperator::fail), false}},
    {"handle", {kraOpMethod(&ToyHaulOperator::handle), false}},
    {"send", {kraOpMethod(&ToyHaulOperator::send), false}},
    {"receive", {kraOpMethod(&ToyHaulOperator::receive), false}},
    {"none", {nullptr, false}},
};

KRAOpMethodMap& stageTable()
{
    // Built once, on first use, and shared by every operator whose switches leave stages on.
    static KRAOpMethodMap table(stageRows, int(sizeof(stageRows) / sizeof(stageRows[0])));
    return table;
}

constexpr unsigned kBlock = 65536;

} // namespace

// Folds the bytes one at a time, so feeding the same bytes in any chunking gives the same hash;
// receive's reads of any size match expectedChecksum's 64 KiB blocks.
uint64_t toyChecksum(uint64_t hash, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

ToyHaulOperator::ToyHaulOperator(const char* id, ToySwitches switches)
    : DRAHaulControlOperator(id)
{
    setSwitches(switches);
}

ToyHaulOperator::~ToyHaulOperator()
{}

void ToyHaulOperator::setSwitches(const ToySwitches& switches)
{
    m_switches = switches;
    // With noStages the operator gets no stage table at all.
    setStages(switches.noStages ? nullptr : &stageTable());
}

int ToyHaulOperator::parseParams(KRAMessageIterator* param, DRAHaulSerializerBaseParams* params)
{
    auto* toy = dynamic_cast<ToyParams*>(params);
    std::string value;
    // Fails on a record that is not ToyParams, on a missing "value" and on the literal "bad";
    // otherwise the value is copied in.
    if (!toy || param->getValue(&value, "value") != 0 || value == "bad")
        return -1;
    toy->value = value;
    return 0;
}

void ToyHaulOperator::putResultParams(DRAHaulSerializerBaseParams* params,
                                      KRAMessageIterator* reply)
{
    if (auto* toy = dynamic_cast<ToyParams*>(params))
        reply->putValue(toy->value, "value");
}

DRAHaulSerializerBase* ToyHaulOperator::createSerializer()
{
    // With noSerializer nothing is made, so a haul on this operator cannot start.
    return m_switches.noSerializer ? nullptr : new ToySerializer(m_switches);
}

int ToyHaulOperator::record(KRAMessageIterator*, KRAMessageIterator* reply)
{
    // Keeps the order in which record stages ran.
    m_ran.push_back(getCurrentStage());
    return addOk(reply);
}

int ToyHaulOperator::fail(KRAMessageIterator*, KRAMessageIterator* reply)
{
    return failStage(reply, "disk full at 100%s");
}

int ToyHaulOperator::failStage(KRAMessageIterator* reply, const char* text)
{
    // The error goes on the serializer first, so that reportStageError can put it into the reply.
    getSerializer()->fsetLastError(-1, "%s", text);
    reportStageError(reply);
    return -1;
}

int ToyHaulOperator::handle(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    // Only checks that the request's handle resolves, then frees it at once.
    DRAHandle* found = getPhysHandle(request, reply);
    if (!found)
        return -1;
    found->destroy();
    return addOk(reply);
}

int ToyHaulOperator::send(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    long long size = 0;
    request->getValueLongLong(&size, "size");
    DRAHandle* stream = getPhysHandle(request, reply);
    if (!stream)
        return -1;
    std::vector<uint8_t> block(kBlock);
    long long sent = 0;
    bool failed = false;
    // For size 100000: a block of 65536 bytes at offset 0, then 34464 at offset 65536; the inner
    // loop resumes partial writes, and a write of 0 bytes counts as failure.
    while (sent < size && !failed) {
        unsigned length = unsigned(std::min<long long>(kBlock, size - sent));
        toyFill(block.data(), uint64_t(sent), length);
        for (unsigned at = 0; at < length && !failed;) {
            unsigned done = 0;
            failed = stream->blockedWrite(block.data() + at, length - at, &done) != 0 || done == 0;
            at += done;
        }
        sent += length;
    }
    // The handle is closed before the reply, so the reader sees end of stream.
    stream->closeHandle();
    stream->destroy();
    if (failed)
        return failStage(reply, "write failed");
    reply->putValueLongLong(sent, "size");
    return addOk(reply);
}

bool ToyHaulOperator::firstDeath() const
{
    // Without a marker every call counts as the first.
    if (m_switches.deathMarker.empty())
        return true;
    // O_EXCL lets only the first process that creates the marker succeed; later ones see open fail
    // and keep reading.
    int fd = open(m_switches.deathMarker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int ToyHaulOperator::receive(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    DRAHandle* stream = getPhysHandle(request, reply);
    if (!stream)
        return -1;
    std::vector<uint8_t> block(kBlock);
    long long size = 0;
    uint64_t sum = kToyChecksumStart;
    unsigned done = 0;
    int result = 0;
    // Reads until an error or a read of 0 bytes, which ends the stream.
    while ((result = stream->blockedRead(block.data(), kBlock, &done)) == 0 && done > 0) {
        sum = toyChecksum(sum, block.data(), done);
        size += done;
        // Dies once the running total reaches dieAfter, in the middle of the haul.
        if (m_switches.dieAfter > 0 && size >= m_switches.dieAfter && firstDeath())
            raise(SIGKILL);
    }
    stream->destroy();
    if (result != 0)
        return failStage(reply, "read failed");
    char text[32];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(sum));
    reply->putValueLongLong(size, "size");
    reply->putValue(std::string(text), "value");
    return addOk(reply);
}

} // namespace kraopcommontest
