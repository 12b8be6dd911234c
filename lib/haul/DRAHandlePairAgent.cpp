/*
 * Holds two owned references to name-only handles and converts them to and from an element with
 * src and dst children, each carrying a value. Every replacement goes through storeHandles, which
 * the destructor and deserialize share.
 */
#include "lib/haul/DRAHandlePairAgent.h"

#include "lib/haul/DRAHandleAgent.h"
#include "lib/haul/internal/HaulIDs.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// A new handle named from value in the child id of the cursor's element, or
// null.
DRAHandleAgent* readHandle(KRAMessageIterator* it, int id)
{
    // An empty-named handle is made first so that DRAHandleAgent::deserialize has somewhere to put
    // the name; on failure its only reference is dropped.
    DRAHandleAgent* handle = new DRAHandleAgent(std::string());
    if (DRAHandleAgent::deserialize(it, handle, id) != 0) {
        handle->destroy();
        return nullptr;
    }
    return handle;
}

} // namespace

DRAHandlePairAgent::DRAHandlePairAgent() : m_src(nullptr), m_dst(nullptr)
{}

DRAHandlePairAgent::DRAHandlePairAgent(const std::string& src, const std::string& dst)
    : m_src(new DRAHandleAgent(src)), m_dst(new DRAHandleAgent(dst))
{}

DRAHandlePairAgent::~DRAHandlePairAgent()
{
    // Storing two nulls releases whatever is held, so destruction and replacement use one release
    // path.
    storeHandles(nullptr, nullptr);
}

DRAHandle* DRAHandlePairAgent::getSrc()
{
    return m_src ? m_src->copy() : nullptr;
}

DRAHandle* DRAHandlePairAgent::getDst()
{
    return m_dst ? m_dst->copy() : nullptr;
}

void DRAHandlePairAgent::storeHandles(DRAHandleAgent* src, DRAHandleAgent* dst)
{
    DRAHandleAgent* oldSrc = m_src;
    DRAHandleAgent* oldDst = m_dst;
    m_src = src;
    m_dst = dst;
    if (oldSrc)
        oldSrc->destroy();
    if (oldDst)
        oldDst->destroy();
}

int DRAHandlePairAgent::serialize(DRAHandlePairAgent* pair, KRAMessageIterator* it, int id)
{
    // Both handles are checked first: a half-written pair would reach the
    // peer as a broken element.
    if (!pair || !it || !pair->m_src || !pair->m_dst)
        return -1;
    if (id != 0 && it->newChild(id, 0) != 0)
        return -1;
    // The && stops at the first failure, so dst is not written when src fails; the cursor still
    // returns up below.
    int result = DRAHandleAgent::serialize(pair->m_src, it, DRA_HAUL_SRC) == 0 &&
                         DRAHandleAgent::serialize(pair->m_dst, it, DRA_HAUL_DST) == 0
                     ? 0
                     : -1;
    if (id != 0)
        it->seekUp();
    return result;
}

int DRAHandlePairAgent::deserialize(KRAMessageIterator* it, DRAHandlePairAgent* pair, int id)
{
    if (!it || !pair)
        return -1;
    KRAMessageIteratorPtr cursor(it->newIterator());
    if (!cursor || (id != 0 && cursor->firstChild(id) != 0))
        return -1;
    // src is read before dst and released if dst fails, so a failed read keeps no handle and
    // storeHandles runs only with both names.
    DRAHandleAgent* src = readHandle(cursor.get(), DRA_HAUL_SRC);
    if (!src)
        return -1;
    DRAHandleAgent* dst = readHandle(cursor.get(), DRA_HAUL_DST);
    if (!dst) {
        src->destroy();
        return -1;
    }
    pair->storeHandles(src, dst);
    return 0;
}
