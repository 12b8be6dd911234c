#include "lib/clients-backup/KRABackupMetaData.h"

#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-backup/internal/BackupElements.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/internal/BinaryForm.h"
#include "lib/internal/ReplyValues.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include "common/AutoDestroy.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The form tests look at the first bytes without a length: the blob is
// read from a copy with this many zero bytes behind it.
const size_t kFormTestSlack = 16;

// A message of the registered form the bytes are of; null when they are
// of none or do not parse as one.
KRAMessage* messageOf(const std::string& blob)
{
    if (!MsgVocabulary || blob.empty() || blob.size() > size_t(INT_MAX))
        return nullptr;
    std::vector<char> bytes(blob.begin(), blob.end());
    bytes.resize(blob.size() + kFormTestSlack, '\0');
    auto form = MsgVocabulary->find(KRAMsgFactory::kindOf(bytes.data()));
    if (form == MsgVocabulary->end())
        return nullptr;
    return form->second->newMessage(bytes.data(), int(blob.size()));
}

} // namespace

KRAVEBackupMetaData::KRAVEBackupMetaData() : m_config(KRAVEAccess::newVEConfig()), m_borrowed(false)
{}

KRAVEBackupMetaData::KRAVEBackupMetaData(int id, KRAVEConfig* config, bool borrow)
    : veid(id), m_config(nullptr), m_borrowed(borrow && config)
{
    if (!config)
        m_config = KRAVEAccess::newVEConfig();
    else
        m_config = borrow ? config : config->copy();
}

// Never borrowed: the copy may outlive the caller that lent the original.
KRAVEBackupMetaData::KRAVEBackupMetaData(const KRAVEBackupMetaData& other)
    : KRABackupMetaData(), veid(other.veid), node(other.node),
      m_config(other.m_config ? other.m_config->copy() : KRAVEAccess::newVEConfig()),
      m_borrowed(false)
{}

KRAVEBackupMetaData& KRAVEBackupMetaData::operator=(KRAVEBackupMetaData other)
{
    swap(other);
    return *this;
}

KRAVEBackupMetaData::~KRAVEBackupMetaData()
{
    if (!m_borrowed)
        delete m_config;
}

void KRAVEBackupMetaData::swap(KRAVEBackupMetaData& other)
{
    std::swap(veid, other.veid);
    std::swap(node, other.node);
    std::swap(m_config, other.m_config);
    std::swap(m_borrowed, other.m_borrowed);
}

// The tree is written in the binary form, whose writers address elements
// by number, and the blob is made in the default form from it.
int KRAVEBackupMetaData::get(std::string* out) const
{
    if (!out)
        return -1;
    auto_destroy<KRAMessage> tree(kralib_clients::newBinaryMessage());
    if (!tree.get() || tree->create("data") != 0)
        return -1;
    KRAMessageIteratorPtr it(tree->newIterator());
    if (!it || it->seekRoot() != 0)
        return -1;
    it->putValue(veid, KRA_BK_VEID);
    if (m_config)
        KRAVEActionAgent::serializeVEConfig(*m_config, it.get(), KRA_BK_VE_CONFIG);
    KRABackupParse::putClientNode(it.get(), node);
    it.reset();
    auto_destroy<KRAMessage> message(kralib_clients::defaultFormOf(tree.get()));
    char* bytes = nullptr;
    int length = 0;
    if (!message.get() || message->decode(&bytes, &length) != 0 || !bytes || length < 0) {
        free(bytes);
        return -1;
    }
    out->assign(bytes, size_t(length));
    free(bytes);
    return 0;
}

int KRAVEBackupMetaData::set(const std::string& blob)
{
    auto_destroy<KRAMessage> parsed(messageOf(blob));
    if (!parsed.get())
        return -1;
    // A blob of another form is read through a binary copy of its tree.
    KRAMessage* tree = parsed.get();
    auto_destroy<KRAMessage> converted;
    if (!kralib_clients::isBinaryForm(tree)) {
        converted.reset(kralib_clients::binaryHolderOf(tree));
        tree = converted.get();
    }
    if (!tree)
        return -1;
    KRAMessageIteratorPtr it(tree->newIterator());
    if (!it || it->seekRoot() != 0)
        return -1;
    if (kralib_clients::readWholeInt(it.get(), KRA_BK_VEID, &veid) != 0)
        return -1;
    // The reader may stop inside the subtree: it gets a cursor of its own.
    KRAMessageIteratorPtr at(it->newIterator());
    if (!at || !m_config ||
        KRAVEActionAgent::deserializeVEConfig(at.get(), m_config, KRA_BK_VE_CONFIG) != 0)
        return -1;
    return KRABackupParse::getClientNode(it.get(), &node) == 0 ? 0 : -1;
}

// ---- KRAVEBackup filled from a store's report and from metadata

void KRAVEBackup::assign(const KRABackupInfo& info)
{
    id = info.id;
    date = info.date;
    size = info.size;
    type = info.type;
}

void KRAVEBackup::assign(const KRAVEBackupMetaData& metadata)
{
    veid = metadata.veid;
    nodeId = metadata.node.id;
}
