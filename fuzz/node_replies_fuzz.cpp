// Bytes from a director taken as the answers of the node management client
// and of node initialisation: the vocabulary, configuration (fetch and save)
// and registered-client parsers read the reply with the cursor on data and
// on its first child; then a node initialisation runs on a node whose
// connection keeps every packet, and the same reply answers each step
// request in turn until none is left, after which the rest end as if the
// link dropped. Invariants: nothing crashes or leaks; the client list only
// grows; the caller hears exactly one finish; a state counts as initialised
// only when its cache is stored.
//
// The "hwm" and "vem" clients are the test clients of the node tests.
//
// Input: byte 0 chooses the steps (bit 0: vocabulary version and
// vocabulary; bit 1: the VE cache steps, the platform configuration to the
// quota alerts; bit 2: then one VE's update); the rest is the reply packet.
#include "lib/request/NodeInitClients.h"

#include "FuzzSupport.h"
#include "NodeFuzzSupport.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRAHWNodeManagementAnswers.h"
#include "lib/request/KRANodeInitHandler.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::CountingHandler;
using kfuzz::KeepingNode;
using kfuzz::Posted;

using kfuzz::dataCursor;

void readParsers(KRAMessage* reply)
{
    for (bool first : {false, true}) {
        KRAMessageIteratorPtr voc(dataCursor(reply, first));
        if (voc) {
            KRAVOCAgent* vocabulary = new KRAVOCAgent;
            KRAVocabularyParser(vocabulary).parse(nullptr, voc.get());
            vocabulary->getVersion();
            vocabulary->isFeatureEnabled("platform");
            vocabulary->destroy();
        }
        KRAMessageIteratorPtr conf(dataCursor(reply, first));
        if (conf) {
            KRAConfiguration* configuration = new KRAConfiguration(nullptr);
            KRAConfigurationGetParser(configuration).parse(nullptr, conf.get());
            delete configuration->getIterator();
            configuration->destroy();
        }
        KRAMessageIteratorPtr saved(dataCursor(reply, first));
        if (saved)
            KRAConfigurationSetParser().parse(nullptr, saved.get());
        KRAMessageIteratorPtr clients(dataCursor(reply, first));
        if (clients) {
            std::vector<std::pair<std::string, int>> list(1);
            KRARegisteredClientListParser(list).parse(nullptr, clients.get());
            check(!list.empty(), "the client list shrank");
        }
    }
}

// Answers every request posted from index first on, each with reply, while
// answers post further requests.
void answerAll(Posted& posted, size_t first, KRAMessage* reply)
{
    for (size_t i = first; i < posted.items.size() && i < first + 16; ++i)
        posted.items[i].second->handle(reply->copy(false));
}

void checkStates(KRAHWNodeGeneric* node)
{
    if (node->isInited(1)) {
        KRAConfigurationIterator* configuration = node->getKRAConfiguration();
        check(configuration != nullptr, "agent configuration marked but not stored");
        delete configuration;
    }
    if (node->isInited(2) || node->isInited(4)) {
        const KRAVOC* vocabulary = node->getVocabulary();
        check(vocabulary != nullptr, "vocabulary marked but not stored");
        vocabulary->destroy();
    }
    if (node->isInited(8)) {
        KRAVECacheWriteAgent* writer = node->getCurrentCacheWriter();
        check(writer != nullptr, "platform configuration marked without a writer");
        writer->destroy();
    }
    if (node->isInited(16)) {
        KRAVEList* list = node->getVEList();
        check(list != nullptr, "VE list marked but not readable");
        delete list;
    }
}

void runInit(KRAMessage* reply, uint8_t choice)
{
    auto posted = std::make_shared<Posted>();
    KeepingNode* node = new KeepingNode(posted, std::string());
    CountingHandler* handler = new CountingHandler;
    handler->copy(); // released by its finish
    int mask = ((choice & 1) ? 6 : 0) | ((choice & 2) ? 0xf8 : 0);
    {
        KRAHWNodeManagementAgent agent(node);
        agent.async(handler, nullptr)->initNode(mask, 0xffffff);
    }
    answerAll(*posted, 0, reply);
    check(handler->finishes == 1, "the caller did not hear exactly one finish");
    checkStates(node);

    CountingHandler* update = nullptr;
    KRAVECore* ve = (choice & 4) ? node->getVE(101) : nullptr;
    if (ve) {
        update = new CountingHandler;
        update->copy();
        size_t first = posted->items.size();
        KRAHWNodeManagementAgent agent(node);
        agent.async(update, nullptr)->completeVEInit(*ve);
        delete ve;
        answerAll(*posted, first, reply);
    }
    for (auto& item : posted->items)
        item.second->abort(129);
    if (update) {
        check(update->finishes == 1, "the update did not hear exactly one finish");
        update->destroy();
    }
    check(!node->isInited(KRANodeInitHandler::kVEConfigUpdate), "a VE update was marked");
    handler->destroy();
    node->destroyAll();
    node->destroy();
}

} // namespace

// The vocabulary file cache stays off: the key directory is made unusable
// (group and other may read it), so runs neither read nor leave files.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static kralibtest::InitClientHooks clients;
    char pattern[] = "/tmp/node_replies_fuzz.XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home) {
        std::string keys = std::string(home) + "/.kra";
        mkdir(keys.c_str(), 0755);
        chmod(keys.c_str(), 0755);
        setenv("HOME", home, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 1);
    if (!reply)
        return 0;
    readParsers(reply);
    runInit(reply, data[0]);
    reply->destroy();
    return 0;
}
