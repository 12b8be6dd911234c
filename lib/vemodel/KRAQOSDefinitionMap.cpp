/*
 * Registers QoS definitions for the whole process under m_initLock: m_IndexToQOSMap owns each
 * definition at its index, m_QOSDefMap finds an existing one by complexity, upper-case name and
 * unlisted flag, and every vocabulary version has its own name-to-definition map. The first lookup
 * of any kind registers the process vocabulary before anything else. getVocDef() returns a
 * version's entry or registers an unlisted one, while initVoc() fills a version's map once from
 * its "qos" category, replacing unlisted entries with listed ones. Name texts are interned and
 * shared, and the definitions live until exit.
 */
#include "lib/vemodel/KRAQOSDefinitionMap.h"

#include "common/Conversions.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"

#include <cstring>
#include <memory>
#include <new>

// Guards every table here; some calls take it again while it is held.
KRALock KRAQOSDefinitionMap::m_initLock;
std::set<const KRAQOSDefinition*, KRAQOSDefinitionMap::LessDef> KRAQOSDefinitionMap::m_QOSDefMap;
// Index i holds the definition whose m_index is i; this table owns them.
std::vector<const KRAQOSDefinition*> KRAQOSDefinitionMap::m_IndexToQOSMap;
// Map nodes keep their addresses, so pointers from getQOSDefMap stay valid as versions are added.
std::map<std::string, KRAQOSDefinitionMap> KRAQOSDefinitionMap::m_VersionToQOSDefMap;

namespace {

using NameTable = std::map<const char*, const char*, KRAQOSDefinitionMap::LessPChr>;

// Upper name -> lower name, both texts owned here; created by the first
// registration. Defined after the statics above, so it and the definitions
// go first at exit.
struct InternedNames {
    ~InternedNames()
    {
        // No table exists when nothing was ever registered.
        if (!table)
            return;
        for (auto& names : *table) {
            // Both texts of each pair are owned by the table.
            delete[] names.first;
            delete[] names.second;
        }
        delete table;
    }
    NameTable* table = nullptr;
};
InternedNames internedNames;

// Owns the registered definitions: each stands once in the index table.
struct DefinitionOwner {
    ~DefinitionOwner()
    {
        // The set holds the same pointers, so it is only cleared.
        for (const KRAQOSDefinition* def : KRAQOSDefinitionMap::m_IndexToQOSMap)
            delete def;
        KRAQOSDefinitionMap::m_IndexToQOSMap.clear();
        KRAQOSDefinitionMap::m_QOSDefMap.clear();
    }
};
DefinitionOwner definitionOwner;

bool processVocabularyRegistered = false;

char* copyText(const std::string& text)
{
    // Null on allocation failure instead of throwing.
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The interned (upper, lower) texts of name, made and entered on first use;
// false when a copy cannot be made (nothing is entered then).
bool internedNamesOf(const std::string& name, const char** upper, const char** lower)
{
    if (!internedNames.table) {
        internedNames.table = new (std::nothrow) NameTable;
        if (!internedNames.table)
            return false;
    }
    // LessPChr compares the text, so any copy of the name finds the entry.
    auto found = internedNames.table->find(name.c_str());
    if (found != internedNames.table->end()) {
        *upper = found->first;
        *lower = found->second;
        return true;
    }
    // If the lower copy fails, the upper one is freed here.
    std::unique_ptr<char[]> upperCopy(copyText(name));
    if (!upperCopy)
        return false;
    std::unique_ptr<char[]> lowerCopy(copyText(toLower(name)));
    if (!lowerCopy)
        return false;
    *upper = upperCopy.release();
    *lower = lowerCopy.release();
    // The pair is entered only once both copies exist.
    internedNames.table->emplace(*upper, *lower);
    return true;
}

} // namespace

bool KRAQOSDefinitionMap::LessDef::operator()(const KRAQOSDefinition* a,
                                              const KRAQOSDefinition* b) const
{
    // Definitions differ by complexity, then upper name, then flag, so a listed and an unlisted
    // "RATE" of complexity 1 are two definitions.
    if (a->m_complexity != b->m_complexity)
        return a->m_complexity < b->m_complexity;
    int names = strcmp(a->m_upperName, b->m_upperName);
    if (names != 0)
        return names < 0;
    return a->m_unlisted < b->m_unlisted;
}

bool KRAQOSDefinitionMap::LessPChr::operator()(const char* a, const char* b) const
{
    return strcmp(a, b) < 0;
}

KRAQOSDefinitionMap::KRAQOSDefinitionMap() : m_filledFromVocabulary(false)
{}

// The copy rebuilds the map entry by entry; both maps point at the same shared definitions.
KRAQOSDefinitionMap::KRAQOSDefinitionMap(const KRAQOSDefinitionMap& other)
    : HashMap(), m_filledFromVocabulary(other.m_filledFromVocabulary)
{
    for (const auto& entry : other)
        set(entry.first, entry.second);
}

KRAQOSDefinitionMap* KRAQOSDefinitionMap::getQOSDefMap(const std::string& version)
{
    KRALockGuard guard(m_initLock);
    // Any non-empty version gets a map, created empty on first request.
    if (version.empty())
        return nullptr;
    return &m_VersionToQOSDefMap[version];
}

const KRAQOSDefinition* KRAQOSDefinitionMap::getIdxDef(int index)
{
    KRALockGuard guard(m_initLock);
    // A stored index from another process's table that falls outside this one loads as no
    // definition.
    if (index < 0 || size_t(index) >= m_IndexToQOSMap.size())
        return nullptr;
    return m_IndexToQOSMap[size_t(index)];
}

const KRAQOSDefinition* KRAQOSDefinitionMap::registerDef(const std::string& name, int complexity,
                                                         bool unlisted)
{
    // The probe borrows name's text only for the lookup and never enters a table.
    KRAQOSDefinition probe;
    probe.m_complexity = complexity;
    probe.m_upperName = name.c_str();
    probe.m_unlisted = unlisted;
    auto found = m_QOSDefMap.find(&probe);
    if (found != m_QOSDefMap.end())
        return *found;

    // The definition enters the tables only once it is complete.
    std::unique_ptr<KRAQOSDefinition> def(new (std::nothrow) KRAQOSDefinition);
    // Null when allocation or interning fails, with no table changed.
    if (!def || !internedNamesOf(name, &def->m_upperName, &def->m_lowerName))
        return nullptr;
    def->m_complexity = complexity;
    def->m_unlisted = unlisted;
    // The index is the table position, so m_IndexToQOSMap[i]->m_index == i.
    def->m_index = int32_t(m_IndexToQOSMap.size());
    m_IndexToQOSMap.push_back(def.get());
    m_QOSDefMap.insert(def.get());
    // Released only after both tables hold the pointer; DefinitionOwner frees it at exit.
    return def.release();
}

void KRAQOSDefinitionMap::registerProcessVocabularyFirst()
{
    // The flag is set before the work so the nested calls through initVoc return at once.
    if (processVocabularyRegistered)
        return;
    processVocabularyRegistered = true;
    KRAVOC* vocabulary = KRAVOC::getVOC();
    if (KRAQOSDefinitionMap* map = getQOSDefMap(vocabulary->getVersion()))
        map->initVoc(*vocabulary);
    vocabulary->destroy();
}

void KRAQOSDefinitionMap::enter(const std::string& name, const KRAQOSDefinition* def,
                                bool overUnlisted)
{
    // An existing name is replaced only when overUnlisted is set and its current definition is
    // unlisted.
    auto found = find(name);
    if (found == end() || (overUnlisted && found->second->m_unlisted))
        set(name, def);
}

const KRAQOSDefinition* KRAQOSDefinitionMap::insertDef(const std::string& name, int complexity,
                                                       bool unlisted)
{
    KRALockGuard guard(m_initLock);
    registerProcessVocabularyFirst();
    // A name already present keeps its definition.
    const KRAQOSDefinition* def = registerDef(name, complexity, unlisted);
    if (def)
        enter(name, def, false);
    return def;
}

const KRAQOSDefinition* KRAQOSDefinitionMap::getVocDef(const char* name, int complexity)
{
    if (!name)
        return nullptr;
    KRALockGuard guard(m_initLock);
    registerProcessVocabularyFirst();
    // Keys are upper case, so "rate" and "RATE" share one entry.
    std::string upper = toUpper(name);
    auto found = find(upper);
    if (found != end())
        return found->second;
    // Complexity 0 becomes 1, and the name is registered as unlisted: getVocDef("rate", 0) with no
    // entry gives insertDef("RATE", 1, true).
    return insertDef(upper, complexity ? complexity : 1, true);
}

int KRAQOSDefinitionMap::initVoc(const KRAVOC& voc)
{
    KRALockGuard guard(m_initLock);
    registerProcessVocabularyFirst();
    // A map is filled from a vocabulary at most once.
    if (m_filledFromVocabulary)
        return 0;
    std::unique_ptr<KRAVOCIterator> cursor(voc.readCategory("qos"));
    if (!cursor)
        return -1;
    do {
        std::string id;
        // continue in a do-while jumps to the condition, so the cursor still advances.
        if (cursor->getID(&id) != 0)
            continue;
        std::string upper = toUpper(id);
        auto found = find(upper);
        // Listed entries stay; missing or unlisted ones are replaced below.
        if (found != end() && !found->second->m_unlisted)
            continue;
        int complexity = 1;
        // complexity stays 1 unless getValue writes it.
        cursor->getValue(&complexity, KRA_VOC_COMPLEX);
        const KRAQOSDefinition* def = registerDef(upper, complexity, false);
        // On failure the flag stays clear, so a later call tries again; entries already made
        // remain.
        if (!def)
            return -1;
        enter(upper, def, true);
    } while (cursor->nextParameter() == 0);
    m_filledFromVocabulary = true;
    return 0;
}
