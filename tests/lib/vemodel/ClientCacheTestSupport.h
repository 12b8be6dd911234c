// Fixtures of the client-side VE cache tests: a writer whose space can refuse to store, a test
// node that hands that writer to readers, a recording listener and a dump
// of what a cache holds.
#pragma once

#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include "CacheHookForms.h"

#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kraclientcache {

using kralibtest::Ref;

// An in-memory space whose allocations fail while *refuse is set; its
// handles share the switch.
class RefusingSpace : public KRAVMBufInMemory {
public:
    explicit RefusingSpace(std::shared_ptr<bool> refuse) : m_refuse(std::move(refuse)) {}
    KRAVMBuf* copy() const override { return new RefusingSpace(*this); }
    int allocate(unsigned int size) override
    {
        return *m_refuse ? -1 : KRAVMBufInMemory::allocate(size);
    }

private:
    std::shared_ptr<bool> m_refuse;
};

class TestWriter : public KRAVECacheWriteAgent {
public:
    explicit TestWriter(KRAHWNodeGeneric* node)
        : KRAVECacheWriteAgent(node), refuse(std::make_shared<bool>(false))
    {}
    KRAVMBuf* createCacheVMBuf() override { return new RefusingSpace(refuse); }
    std::shared_ptr<bool> refuse;
};

// A test node whose current cache writer is the one the test sets.
class CacheNode : public kralibtest::TestHWNode {
public:
    void setWriter(KRAVECacheWriteAgent* writer)
    {
        std::lock_guard<std::mutex> guard(m_writerLock);
        m_writer = writer;
    }
    KRAVECacheWriteAgent* getCurrentCacheWriter() override
    {
        std::lock_guard<std::mutex> guard(m_writerLock);
        return m_writer == nullptr ? nullptr : m_writer->copy();
    }

private:
    std::mutex m_writerLock;
    KRAVECacheWriteAgent* m_writer = nullptr;
};

inline std::string statusText(const KRAVEStatus& status)
{
    return std::to_string(status.state) + "." + std::to_string(status.transition);
}

inline std::string alertsText(const KRAOffsetArray<KRAQOSAlert>& alerts, bool types)
{
    std::string text;
    for (auto it = alerts.begin(); it != alerts.end(); ++it) {
        if (!text.empty())
            text += ",";
        text += it->getUpperCaseName() ? it->getUpperCaseName() : "?";
        if (types)
            text += std::to_string(it->getType());
    }
    return text;
}

// Notes every call as one line; acceptVE refuses the VEs in refused.
class RecordingListener : public KRAVECacheUpdateHandler {
public:
    bool acceptVE(int veid) override { return refused.count(veid) == 0; }
    void veStatusChanged(int veid, const KRAVEStatus& from, const KRAVEStatus& to) override
    {
        note("status " + std::to_string(veid) + " " + statusText(from) + ">" + statusText(to));
    }
    void veConfigChanged(int veid, const KRAVEConfig& from, const KRAVEConfig& to) override
    {
        note("config " + std::to_string(veid) + " " + text(from.getHostname()) + ">" +
             text(to.getHostname()));
    }
    void krConfigChanged(const KRAKRConfig& config) override
    {
        note("kr " + text(config.getVERootVar()));
    }
    void veAlertsChanged(int veid, const KRAOffsetArray<KRAQOSAlert>& alerts) override
    {
        note("alerts " + std::to_string(veid) + " " + alertsText(alerts, false));
    }
    void handleFinish() override {} // the test owns the listener

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }
    std::set<int> refused;

private:
    static std::string text(const char* value) { return value ? value : "-"; }
    void note(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// "kr=<VE_ROOT>" then, per VE in list order, "<veid> <state>.<transition>
// <hostname> [<alert name><type>,...]", joined by "; ".
inline std::string dump(KRAVMAccessBufs* bufs, const KRAVECacheHeadType& head)
{
    std::string text = "kr=";
    KRAConfigEntry config = head.config();
    if (config.offset == -1) {
        text += "none";
    } else {
        KRAKRConfig node(bufs, config.offset);
        text += node.getVERootVar() ? node.getVERootVar() : "-";
    }
    KRAVEList list(bufs, head.veList(), nullptr);
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        std::unique_ptr<KRAVECore> core(list.getVE(i));
        if (!core)
            return text + "; <unreadable>";
        const char* host = core->getHostname();
        text += "; " + std::to_string(core->veid()) + " " + statusText(*core) + " " +
                (host ? host : "-") + " [" + alertsText(core->alerts, true) + "]";
    }
    return text;
}

inline std::string dump(KRAVECacheWrite& writer)
{
    return dump(writer.getAccessBufs(), *writer.getHead());
}

// A packet with target holding tree below its root; the caller hands it on
// or destroys it.
inline KRAMessage* subscriptionMessage(const std::string& target, const std::string& tree)
{
    KRAMessage* message = kralibtest::TreeBuilder::packet(tree);
    if (message != nullptr)
        message->setTarget(target);
    return message;
}

} // namespace kraclientcache
