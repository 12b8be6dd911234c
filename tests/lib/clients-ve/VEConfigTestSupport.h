// Fixtures of the VE configuration form tests: vocabularies with and
// without the node features, a node that serves one of them, records in
// memory and messages built from or rendered to one-line trees.
#pragma once

#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"
#include "lib/VocabularyTestSupport.h"

#include "lib/clients-ve/KRAVEActionAgentParse.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/internal/VEConfigHooks.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

namespace veconfigtest {

// A vocabulary of the test version: KMEMSIZE (two values) and NUMPROC (one)
// in the qos category, with extra parameters (features, platform).
inline voctest::Ref<KRAVOCLocal> vocabulary(const std::string& extra)
{
    using namespace voctest;
    Ref<KRAVOCLocal> voc = vocabularyOf(
        vocabularyText(category("qos") + parameter("vocversion", "<data>veconfig-tests</data>") +
                       parameter("KMEMSIZE", "<category>qos</category><complex>2</complex>") +
                       parameter("NUMPROC", "<category>qos</category>") + extra));
    KRAQOSList::initIndexMap(*voc);
    return voc;
}

inline std::string features(bool management, bool service, bool netmask)
{
    using voctest::parameter;
    return (management ? parameter("vem.offline_management") : "") +
           (service ? parameter("vem.offline_service") : "") +
           (netmask ? parameter("vem.netmask") : "");
}

// A test node that serves a vocabulary and, when given, a VE cache writer.
class ConfigNode : public kralibtest::TestHWNode {
public:
    ConfigNode() : kralibtest::TestHWNode("") {}

    void serve(KRAVOC* voc) { m_voc = voc; }
    void serveWriter(KRAVECacheWriteAgent* writer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_writer = writer;
    }

    const KRAVOC* getVocabulary() override { return m_voc ? m_voc->copy() : nullptr; }
    // Asked on the loop thread when a reply is read.
    KRAVECacheWriteAgent* getCurrentCacheWriter() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writer ? m_writer->copy() : nullptr;
    }

private:
    KRAVOC* m_voc = nullptr;
    std::mutex m_lock;
    KRAVECacheWriteAgent* m_writer = nullptr;
};

// A record in an in-memory space of its own.
struct Record {
    explicit Record(KRAKRConfig* node = nullptr)
        : bufs(newInMemoryAccessBufs()), config(node, bufs.get(), -1)
    {}
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVEConfig config;
};

typedef std::unique_ptr<KRAMessage, void (*)(KRAMessage*)> Message;

inline Message message(const std::string& tree)
{
    return Message(kralibtest::TreeBuilder::packet(tree), [](KRAMessage* m) {
        if (m)
            m->destroy();
    });
}

// A cursor on path in message.
inline KRAMessageIteratorPtr cursorAt(KRAMessage* m, const std::string& path)
{
    KRAMessageIteratorPtr cursor(m->newIterator());
    EXPECT_EQ(cursor->seek(path), 0) << path;
    return cursor;
}

// What the writer puts under an empty "ve" element, rendered. filter is
// "" for none, else the filter element's tree (e.g. "filter{nbh}").
inline std::string written(const KRAVEConfig& config, const std::string& filter, const KRAVOC* voc,
                           bool checkFeatures)
{
    Message m = message("data{ve" + (filter.empty() ? "" : "," + filter) + "}");
    KRAMessageIteratorPtr out = cursorAt(m.get(), "data/ve");
    KRAMessageIteratorPtr filterCursor =
        filter.empty() ? nullptr : cursorAt(m.get(), "data/filter");
    KRAVEActionAgentParse::addVEConfig(config, out.get(), filterCursor.get(), voc, checkFeatures);
    EXPECT_EQ(out->curName(), "ve");
    return kralibtest::TreeBuilder::render(out.get());
}

} // namespace veconfigtest
