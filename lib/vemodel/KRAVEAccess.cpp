/*
 * Holds the registries and the current selections of VE access implementations, and builds fresh
 * configurations and special VE objects over new in-memory buffer pairs. setDefaultAccess and
 * setDirectAccess look up a registered entry by type name and construct it before they replace a
 * selection. KRAVECoreNew::isExisted reads veaccess, and resolveVE falls back on the selected
 * direct access.
 */
#include "lib/vemodel/KRAVEAccess.h"

#include "lib/vemodel/KRAVEDirect.h"

#include <memory>
#include <new>

std::map<std::string, KRAVEAccess*>* KRAVEAccess::DefaultAccessVocabulary = nullptr;
std::map<std::string, KRAVEDirect*>* KRAVEAccess::DirectAccessVocabulary = nullptr;
KRAVEAccess* KRAVEAccess::DefaultAccess = nullptr;
KRAVEDirect* KRAVEAccess::DirectAccess = nullptr;
// Only setDefaultAccess sets this. Registration alone changes DefaultAccess and leaves veaccess
// null.
KRAVEAccess* veaccess = nullptr;

namespace {

// The registered object of type in map, constructed; null when there is
// none or it cannot be prepared.
template <class A>
A* prepared(std::map<std::string, A*>* map, const std::type_info& type)
{
    if (map == nullptr)
        return nullptr;
    auto it = map->find(type.name());
    // construct runs on every selection, even for an object that was selected before. If it fails,
    // the type is rejected.
    if (it == map->end() || it->second == nullptr || it->second->construct() != 0)
        return nullptr;
    return it->second;
}

// A new object of V over a fresh in-memory pair; the pair's temporary
// handle goes, the object keeps its own.
template <class V, class... Args>
V* onFreshPair(Args... args)
{
    // When the pair or the new fails, the result is null and the temporary handle is still
    // released.
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    if (!bufs)
        return nullptr;
    return new (std::nothrow) V(args..., bufs.get());
}

} // namespace

int KRAVEAccess::setDefaultAccess(const std::type_info& type)
{
    KRAVEAccess* access = prepared(DefaultAccessVocabulary, type);
    if (access == nullptr)
        return -1;
    DefaultAccess = access;
    veaccess = access;
    return 0;
}

int KRAVEAccess::setDirectAccess(const std::type_info& type)
{
    KRAVEDirect* access = prepared(DirectAccessVocabulary, type);
    if (access == nullptr)
        return -1;
    DirectAccess = access;
    return 0;
}

KRAKRConfig* KRAVEAccess::newKRConfig()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    return bufs ? new (std::nothrow) KRAKRConfig(bufs.get(), -1) : nullptr;
}

KRAVEConfig* KRAVEAccess::newVEConfig()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    return bufs ? new (std::nothrow) KRAVEConfig(nullptr, bufs.get(), -1) : nullptr;
}

KRARawConfig* KRAVEAccess::newKRARawConfig()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    return bufs ? new (std::nothrow) KRARawConfig(bufs.get(), -1) : nullptr;
}

KRAVECore* KRAVEAccess::getDummyVE(int veid)
{
    return onFreshPair<KRAVECoreDummy>(veid);
}

KRAVECore* KRAVEAccess::getNewVE(int veid)
{
    return onFreshPair<KRAVECoreNew>(veid);
}

KRAVECore* KRAVEAccess::getFreeVE(int start)
{
    std::unique_ptr<KRAVEList> list(getVEList());
    if (!list)
        return nullptr;
    // Identifiers up to 100 are never proposed: start 0 or 100 gives 101, and start 150 gives 150.
    int candidate = start <= 100 ? 101 : start;
    const KRAVEList& entries = *list;
    // With entries 101, 102 and 105 and start 0, the candidate moves from 101 to 102 to 103. Then
    // 105 exceeds it, and the loop stops with 103.
    for (KRAVEListConstIterator it = entries.begin(KRAVEListIterator::EntriesOnly);
         it != entries.end(); ++it) {
        int id = it.entry()->veid();
        if (id < candidate)
            continue;
        if (id > candidate)
            break;
        ++candidate;
    }
    return onFreshPair<KRAVECore>(candidate);
}

int KRAVEAccess::changeVEType(KRAVECore& ve, const KRAVEType& type)
{
    // The type is set on the caller's object before the save, so it stays changed even when the
    // save fails.
    ve.setType(type);
    return saveVEConfig(ve, false);
}

namespace {

// ve when it exists; otherwise it is deleted and the result is null.
KRAVECore* existing(KRAVECore* ve)
{
    if (ve != nullptr && ve->isExisted())
        return ve;
    delete ve;
    return nullptr;
}

} // namespace

KRAVECore* KRAVEAccess::resolveVE(int veid)
{
    // Veid 0 gives a fresh node placeholder without asking any access.
    if (veid == 0)
        return getDummyVE(0);
    // A VE that this access returns but reports as not existing is freed before the direct access
    // is asked.
    if (KRAVECore* ve = existing(getVE(veid)))
        return ve;
    // Without a registered direct access the files cannot be asked either:
    // the VE is not found.
    KRAVEDirect* files = direct();
    return files == nullptr ? nullptr : existing(files->getVE(veid));
}

KRAVECoreNew* KRAVECoreNew::copy() const
{
    return new (std::nothrow) KRAVECoreNew(*this);
}

bool KRAVECoreNew::isExisted() const
{
    // Without a selected default access, a VE being created never counts as existing.
    if (veaccess == nullptr)
        return false;
    std::unique_ptr<KRAVECore> shown(veaccess->getVE(veid()));
    return shown != nullptr && shown->isExisted();
}

KRAVECoreDummy* KRAVECoreDummy::copy() const
{
    return new (std::nothrow) KRAVECoreDummy(*this);
}
