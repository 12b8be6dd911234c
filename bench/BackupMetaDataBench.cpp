// A backup's metadata blob read back: KRAVEBackupMetaData::set beside what a
// user would write against the default form alone (parse the bytes, read
// veid, ve_config and the client node), and beside the floor of parsing the
// bytes into a message without reading anything. The record finds the
// blob's form among all registered ones and copies the bytes for the form
// test: the figures show what that costs.
#include "BenchSupport.h"
#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using krabench::Message;

const int kVeid = 1002;
const int kVEConfig = 1288;

std::string sampleBlob()
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    if (!config)
        abort();
    config->setHostname("web1.example.com");
    config->ipAddresses.push_back(KRAIPAddress("10.0.0.5", "255.0.0.0"));
    KRAVEBackupMetaData metadata(101, config.get(), true);
    metadata.node.address = "10.1.1.1";
    std::string blob;
    if (metadata.get(&blob) != 0)
        abort();
    return blob;
}

Message parsed(const std::string& blob)
{
    std::vector<char> bytes(blob.begin(), blob.end());
    return Message(KRAMsgFactory::createNew(bytes.data(), int(bytes.size())));
}

// The same reads written against the default form directly.
int byHand(const std::string& blob, int* veid, KRAVEConfig* config, KRABackupNodeInfo* node)
{
    Message message = parsed(blob);
    if (!message)
        return -1;
    KRAMessageIteratorPtr it(message->newIterator());
    if (!it || it->seekRoot() != 0 || it->getValue(veid, kVeid) != 0)
        return -1;
    KRAMessageIteratorPtr at(it->newIterator());
    if (KRAVEActionAgent::deserializeVEConfig(at.get(), config, kVEConfig) != 0)
        return -1;
    return KRABackupParse::getClientNode(it.get(), node);
}

void BM_LibrarySet(benchmark::State& state)
{
    const std::string blob = sampleBlob();
    KRAVEBackupMetaData metadata;
    for (auto _ : state)
        benchmark::DoNotOptimize(metadata.set(blob));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

void BM_HandRead(benchmark::State& state)
{
    const std::string blob = sampleBlob();
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    KRABackupNodeInfo node;
    int veid = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(byHand(blob, &veid, config.get(), &node));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

void BM_ParseFloor(benchmark::State& state)
{
    const std::string blob = sampleBlob();
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed(blob));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

BENCHMARK(BM_LibrarySet);
BENCHMARK(BM_HandRead);
BENCHMARK(BM_ParseFloor);

bool sameWork()
{
    const std::string blob = sampleBlob();
    KRAVEBackupMetaData metadata;
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    KRABackupNodeInfo node;
    int veid = 0;
    bool same = metadata.set(blob) == 0 && byHand(blob, &veid, config.get(), &node) == 0 &&
                veid == metadata.veid && node.address == metadata.node.address &&
                config->getHostname() && metadata.config()->getHostname() &&
                strcmp(config->getHostname(), metadata.config()->getHostname()) == 0;
    if (!same)
        fprintf(stderr, "the record and the hand-written reader read different metadata\n");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
