/*
 * Plugs an in-process cache writer into the reader. getCacheAccessBufs asks the node for its
 * current writer and pairs a handle of that writer's space with a private write space, while the
 * constructor and destructor hold a node reference.
 */
#include "lib/vemodel/KRAVECacheAgent.h"

#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"

#include <memory>

KRAVECacheAgent::KRAVECacheAgent(KRAHWNodeGeneric* node) : m_node(node)
{
    if (m_node != nullptr)
        m_node->copy();
}

KRAVECacheAgent::~KRAVECacheAgent()
{
    if (m_node != nullptr)
        m_node->destroy();
}

int KRAVECacheAgent::saveVEConfig(int, const KRAVEConfig&, bool)
{
    return -1;
}

int KRAVECacheAgent::saveKRConfig(const KRAKRConfig&)
{
    return -1;
}

KRAVMAccessBufs* KRAVECacheAgent::getCacheAccessBufs()
{
    if (m_node == nullptr)
        return nullptr;
    KRAVECacheWriteAgent* writer = m_node->getCurrentCacheWriter();
    if (writer == nullptr)
        return nullptr;
    std::unique_ptr<KRAVMBuf> shared(writer->getCacheBuf());
    // The writer handle is released at once; the space handle taken before it keeps the space for
    // the new pair.
    writer->destroy();
    return shared ? newPrivateAccessBufs(shared.get()) : nullptr;
}

bool KRAVECacheAgent::waitCacheInitialize()
{
    return false;
}

int KRAVECacheAgent::construct()
{
    return 0;
}
