#include "lib/clients-services/KRATBSDataParser.h"

#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-services/KRATBSRecords.h"
#include "lib/clients-services/internal/AppendEach.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/clients-ve/KRAGetServicesParser.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

using namespace kralib_clients;

namespace {

// When the cursor's element has a child id: its "message" (Base64,
// required) into *field and bit into mask. Absent: 0 with nothing read.
int readMessage(KRAMessageIterator* it, int id, std::string* field, uint32_t* mask, uint32_t bit)
{
    if (!hasChild(it, id))
        return 0;
    std::string message;
    int result = inChild(it, id, [&] { return it->getValueBase64(&message, EL_MESSAGE); });
    if (result != 0)
        return -1;
    *field = message;
    *mask |= bit;
    return 0;
}

// Runs read inside the child id when there is one; absent: 0.
template <class Read>
int inSection(KRAMessageIterator* it, int id, Read read)
{
    return hasChild(it, id) ? inChild(it, id, read) : 0;
}

// The children id appended to list as appendEach reads them; bit joins
// mask when at least one was.
template <class T, class Read>
int readResults(KRAMessageIterator* it, int id, std::vector<T>& list, Read read, uint32_t* mask,
                uint32_t bit)
{
    size_t before = list.size();
    if (appendEach(it, id, list, read) != 0)
        return -1;
    if (list.size() > before)
        *mask |= bit;
    return 0;
}

int readIPInfo(KRAMessageIterator* it, KRATBSData::IPInfo& info)
{
    if (it->getValue(&info.ip, EL_IP) != 0)
        return -1;
    if (it->getValue(&info.veid, EL_VEID) == 0)
        return 0;
    info.veid = KRATBSData::IPInfo::kNoVE;
    if (it->getValue(&info.mac, EL_MAC) != 0 || it->getValue(&info.iface, EL_IFACE) != 0)
        return -1;
    return 0;
}

int readPing(KRAMessageIterator* it, std::pair<std::string, std::string>& ping)
{
    if (it->getValue(&ping.first, EL_IP) != 0 || it->getValueBase64(&ping.second, EL_MESSAGE) != 0)
        return -1;
    return 0;
}

int readVerify(KRAMessageIterator* it, KRATBSData::TemplateVerify& verify)
{
    if (it->getValueBase64(&verify.message, EL_MESSAGE) != 0)
        return -1;
    return inChild(it, EL_PACKAGE, [&] {
        if (it->getValue(&verify.name, EL_NAME) != 0 ||
            it->getValue(&verify.version, EL_VERSION) != 0)
            return -1;
        return 0;
    });
}

// The run of templates that starts at the child id, which names the first
// one; its "package" siblings follow.
int readTemplates(KRAMessageIterator* it, int id, KRAOffsetArray<KRATemplate>& templates,
                  uint32_t* mask, uint32_t bit)
{
    if (!hasChild(it, id))
        return 0;
    KRAMessageIteratorPtr run(it->newIterator());
    if (!run || run->seek(id) != 0 || KRATEMAgent::parseTEMPkgList(*run, templates, false) != 0)
        return -1;
    *mask |= bit;
    return 0;
}

} // namespace

int KRATBSDataParser::parseSSHConfig(KRAMessageIterator* it)
{
    return inSection(it, EL_SSH_CONFIG, [&] {
        if (it->getValue(&m_data.permit_root, EL_PERMIT_ROOT) != 0)
            return -1;
        it->getValue(&m_data.veid, EL_VEID);
        m_data.mask |= 0x1;
        return 0;
    });
}

int KRATBSDataParser::parseServices(KRAMessageIterator* it)
{
    // The list reader climbs back out of the last service it entered and
    // stays put when there is none, so the sections after it are read from
    // the command element whatever the record held before.
    KRAGetServicesParser services(&m_data.services);
    if (services.parse(nullptr, it) != 0)
        return -1;
    if (!m_data.services.empty())
        m_data.mask |= 0x2;
    return 0;
}

int KRATBSDataParser::parseDiskQuota(KRAMessageIterator* it)
{
    return inSection(it, EL_DISKQUOTA, [&] {
        if (readMessage(it, EL_CORRUPTION, &m_data.diskquota_corruption, &m_data.mask, 0x4) != 0)
            return -1;
        return readMessage(it, EL_OVERUSAGE, &m_data.diskquota_overusage, &m_data.mask, 0x8);
    });
}

int KRATBSDataParser::parseNetwork(KRAMessageIterator* it)
{
    return inSection(it, EL_NETWORK, [&] {
        if (readResults(it, EL_IP_UNIQUE, m_data.ip_unique, readIPInfo, &m_data.mask, 0x200) != 0 ||
            readResults(it, EL_PING, m_data.ping, readPing, &m_data.mask, 0x400) != 0)
            return -1;
        KRASimpleTypeListParser<std::string>(m_data.arp, EL_ARP, false).parse(nullptr, it);
        if (!m_data.arp.empty())
            m_data.mask |= 0x800;
        KRASimpleTypeListParser<std::string>(m_data.route, EL_ROUTE, false).parse(nullptr, it);
        if (!m_data.route.empty())
            m_data.mask |= 0x1000;
        return 0;
    });
}

int KRATBSDataParser::parseFS(KRAMessageIterator* it)
{
    return inSection(it, EL_FS, [&] {
        if (readMessage(it, EL_MOUNT, &m_data.fs_mount, &m_data.mask, 0x10) != 0)
            return -1;
        return readMessage(it, EL_UTIL, &m_data.fs_util, &m_data.mask, 0x20);
    });
}

int KRATBSDataParser::parseTemplate(KRAMessageIterator* it)
{
    return inSection(it, EL_TEMPLATE, [&] {
        if (readTemplates(it, EL_EXISTENCE, m_data.template_existence, &m_data.mask, 0x40) != 0 ||
            readTemplates(it, EL_CONSISTENCY, m_data.template_consistency, &m_data.mask, 0x80) != 0)
            return -1;
        return readResults(it, EL_VERIFY, m_data.template_verify, readVerify, &m_data.mask, 0x100);
    });
}

int KRATBSDataParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (parseSSHConfig(reply) != 0 || parseServices(reply) != 0 || parseDiskQuota(reply) != 0 ||
        parseNetwork(reply) != 0 || parseFS(reply) != 0 || parseTemplate(reply) != 0)
        return -1;
    return 0;
}
