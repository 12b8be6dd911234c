/*
 * Parses the hardware-node replies for the VE identifier list, the node configuration, the
 * set-configuration acknowledgement, and the sample and split VE configurations. Parsers that need
 * the node's vocabulary take their own node reference with copy in the constructor and give it
 * back with destroy in the destructor. This keeps the node alive for as long as the request holds
 * the parser. Sample and split configurations share readVEConfigChild, which treats a missing
 * ve_config as an empty answer rather than a failure.
 */
#include "lib/clients-ve/KRAHWMAnswers.h"

#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/internal/HWMElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// A new reference on node, or null for none.
KRANode* holdNode(KRANode* node)
{
    // The reference taken here is balanced by releaseNode in the owning parser's destructor.
    return node ? node->copy() : nullptr;
}

void releaseNode(KRANodeGeneric* node)
{
    if (node)
        node->destroy();
}

// The ve_config child read into config with the lists replaced and only
// QoS names the vocabulary defines; a reply without one leaves config as it
// was. -1 when the reader fails.
int readVEConfigChild(KRAMessageIterator* reply, KRAVEConfig& config, KRANode* node)
{
    // A missing ve_config returns 0 and leaves config untouched. When parsing fails, the cursor is
    // left inside the child, because seekUp is skipped.
    if (reply->seek(KRA_HWM_VE_CONFIG) != 0)
        return 0;
    if (KRAVEInfoAgent::parseVEConfig(reply, config, node, true, true) != 0)
        return -1;
    reply->seekUp();
    return 0;
}

} // namespace

int KRAGetVEIDListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return reply->getVEList(*m_ids, true);
}

int KRAKRConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Unlike the sample and split parsers, a reply without krconfig counts as a failure.
    if (reply->seek(KRA_HWM_KRCONFIG) != 0)
        return -1;
    if (KRAHWMAgent::parseKRConfig(reply, *m_packer) != 0)
        return -1;
    reply->seekUp();
    return 0;
}

KRASetKRConfigAnswer::KRASetKRConfigAnswer(KRAHWNodeGeneric* node, const KRAKRConfig& config)
    : m_node(node), m_config(config.copy())
{
    // The stored pointer is the one passed in; the extra reference taken on it is what the
    // destructor's releaseNode gives back.
    if (m_node)
        m_node->copy();
}

KRASetKRConfigAnswer::~KRASetKRConfigAnswer()
{
    delete m_config;
    releaseNode(m_node);
}

int KRASetKRConfigAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!kralib_clients::hasChild(reply, KRA_HWM_OK))
        return -1;
    // The writer is released with destroy right after use. Without a node or a writer, "ok" still
    // yields 0.
    KRAVECacheWriteAgent* writer = m_node ? m_node->getCurrentCacheWriter() : nullptr;
    if (writer) {
        // The operator took the configuration; a cache that cannot store it
        // is brought up to date by the next configuration event.
        if (m_config)
            writer->updateKRConfig(*m_config);
        writer->destroy();
    }
    return 0;
}

KRASampleVEConfigMapParser::KRASampleVEConfigMapParser(vptr_map<std::string, KRAVEConfig>& samples,
                                                       KRANode* node)
    : m_samples(samples), m_node(holdNode(node))
{}

KRASampleVEConfigMapParser::~KRASampleVEConfigMapParser()
{
    releaseNode(m_node);
}

int KRASampleVEConfigMapParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // A reply with no sample_conf returns 0 and leaves the map as it was.
    if (reply->firstChild(KRA_HWM_SAMPLE_CONF) != 0)
        return 0;
    do {
        std::string name;
        if (reply->getValue(&name, KRA_HWM_NAME) != 0)
            return -1;
        std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
        if (!config || readVEConfigChild(reply, *config, m_node) != 0)
            return -1;
        std::string comment;
        // The comment is optional; without one, the new configuration keeps the comment it was
        // created with.
        if (reply->getValueBase64(&comment, KRA_HWM_COMMENT) == 0)
            config->setComment(comment.c_str());
        // For a new name, operator[] makes an empty slot, and deleting that is harmless. For a
        // repeated name, the earlier configuration is freed, so two samples named "basic" leave
        // only the second.
        KRAVEConfig*& slot = m_samples[name];
        delete slot;
        slot = config.release();
    } while (reply->nextSibling(KRA_HWM_SAMPLE_CONF) == 0);
    reply->seekUp();
    return 0;
}

KRASplitConfParser::KRASplitConfParser(KRAVEConfig& config, KRANode* node)
    : m_config(config), m_node(holdNode(node))
{}

KRASplitConfParser::~KRASplitConfParser()
{
    releaseNode(m_node);
}

int KRASplitConfParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return readVEConfigChild(reply, m_config, m_node);
}
