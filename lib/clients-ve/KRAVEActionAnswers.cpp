/*
 * Parses the replies to VE creation, configuration set and address set into the caller's targets.
 * Each parse steps down into the elements it reads and, on success, climbs back up with one seekUp
 * per level entered. KRASetVEConfigAnswer copies the node and configuration when built and passes
 * the copy to the node's cache writer only after a readable reply.
 */
#include "lib/clients-ve/KRAVEActionAnswers.h"

#include "common/IDRangeArray.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRANode.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessageIterator.h"

using kralib_clients::hasChild;
using kralib_clients::readWholeInt;

int KRACreateVEAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // With neither target there is nowhere to put an id, so the reply is rejected before it is
    // read.
    if (m_veid == nullptr && m_veids == nullptr)
        return -1;
    if (reply->firstChild(KRA_EL_VEID) != 0)
        return -1;
    int result = 0;
    do {
        int veid = 0;
        // An unreadable id fails the whole parse; ids already inserted into the set stay there.
        if (readWholeInt(reply, 0, &veid) != 0) {
            result = -1;
            break;
        }
        if (m_veid != nullptr) {
            *m_veid = veid;
            break;
        }
        m_veids->insert(veid);
    } while (reply->nextSibling(KRA_EL_VEID) == 0);
    // Every exit from the loop lands here, so the cursor always leaves the veid level.
    reply->seekUp();
    return result;
}

// The copies give the answer its own node reference and configuration, released by the destructor.
KRASetVEConfigAnswer::KRASetVEConfigAnswer(KRANode* node, int veid, const KRAVEConfig* config,
                                           KRAOffsetArray<KRAIPAddress>* ips)
    : m_node(node != nullptr ? node->copy() : nullptr), m_veid(veid), m_ips(ips),
      m_config(config != nullptr ? config->copy() : nullptr)
{}

KRASetVEConfigAnswer::~KRASetVEConfigAnswer()
{
    delete m_config;
    if (m_node != nullptr)
        m_node->destroy();
}

namespace {

// Appends the addresses of the config element at the cursor: address items
// {ip, netmask} (one without ip is skipped), else plain ip items. False
// when there are neither.
bool readReportedAddresses(KRAMessageIterator* config, KRAOffsetArray<KRAIPAddress>* ips)
{
    // With null ips the reply is still checked, but its addresses are dropped.
    auto add = [ips](const std::string& ip, const std::string& netmask) {
        if (ips != nullptr)
            ips->push_back(KRAIPAddress(ip.c_str(), netmask.c_str()));
    };
    // The address form wins; plain ip children are read only when no address child exists.
    if (config->firstChild(KRA_EL_ADDRESS) == 0) {
        do {
            std::string ip;
            std::string netmask;
            if (config->getValue(&ip, KRA_EL_IP) != 0 || ip.empty())
                continue;
            // A missing netmask is kept as an empty string, not as null.
            if (config->getValue(&netmask, KRA_EL_NETMASK) != 0)
                netmask.clear();
            add(ip, netmask);
        } while (config->nextSibling(KRA_EL_ADDRESS) == 0);
        config->seekUp();
        return true;
    }
    if (config->firstChild(KRA_EL_IP) == 0) {
        do {
            std::string ip;
            if (config->getValue(&ip, 0) == 0 && !ip.empty() && ips != nullptr)
                ips->push_back(KRAIPAddress(ip.c_str(), nullptr));
        } while (config->nextSibling(KRA_EL_IP) == 0);
        config->seekUp();
        return true;
    }
    return false;
}

} // namespace

int KRASetVEConfigAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // The ve form needs a config element with at least one address or ip child; the other form
    // needs only ok.
    if (reply->seek(KRA_EL_VE) == 0) {
        if (reply->seek(KRA_EL_CONFIG) != 0 || !readReportedAddresses(reply, m_ips))
            return -1;
        reply->seekUp();
        reply->seekUp();
    } else if (!hasChild(reply, KRA_EL_OK)) {
        return -1;
    }
    // Reached only on success; a null cache writer leaves the cache unchanged.
    if (m_node != nullptr && m_config != nullptr) {
        if (KRAVECacheWriteAgent* writer = m_node->getCurrentCacheWriter()) {
            writer->updateVEConfig(m_veid, *m_config);
            writer->destroy();
        }
    }
    return 0;
}

int KRASetIPAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(KRA_EL_VE) != 0)
        return hasChild(reply, KRA_EL_OK) ? 0 : -1;
    if (reply->seek(KRA_EL_CONFIG) != 0 || reply->firstChild(KRA_EL_IP) != 0)
        return -1;
    do {
        std::string ip;
        // An unreadable ip is still inserted, as an empty string.
        if (reply->getValue(&ip, 0) != 0)
            ip.clear();
        if (m_result != nullptr)
            m_result->insert(ip);
    } while (reply->nextSibling(KRA_EL_IP) == 0);
    // Three levels to leave: ip, config and ve.
    reply->seekUp();
    reply->seekUp();
    reply->seekUp();
    return 0;
}
