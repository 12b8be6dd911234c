// The QoS definitions of one vocabulary version, and the process-wide tables
// that give every definition its index.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "common/KRALock.h"
#include "lib/vemodel/KRAQOSDefinition.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class KRAVOC;

// Upper-case name -> definition, for one vocabulary version. Definitions are
// shared by the whole process: the same (complexity, name, unlisted) triple
// is one definition with one index, fixed by its first registration. All
// registration runs under m_initLock, so any thread may register.
class KRA_EXPORT KRAQOSDefinitionMap : public HashMap<std::string, const KRAQOSDefinition*> {
public:
    // Order of the definition set: complexity, then upper name (bytes), then
    // the unlisted flag.
    struct KRA_EXPORT LessDef {
        bool operator()(const KRAQOSDefinition* a, const KRAQOSDefinition* b) const;
    };
    // Byte order of texts, for the interned name table.
    struct KRA_EXPORT LessPChr {
        bool operator()(const char* a, const char* b) const;
    };

    KRAQOSDefinitionMap();
    KRAQOSDefinitionMap(const KRAQOSDefinitionMap& other);

    // The map of a version, created empty on its first request and kept for
    // the rest of the process; null for the empty version.
    static KRAQOSDefinitionMap* getQOSDefMap(const std::string& version);
    // The definition with that index; null outside the table.
    static const KRAQOSDefinition* getIdxDef(int index);

    // The definition of name (compared in upper case) in this version; a name
    // the map lacks is registered unlisted, with complexity 1 for 0. Null
    // only when a registration fails.
    const KRAQOSDefinition* getVocDef(const char* name, int complexity);
    // Enters the listed definitions of voc's category "qos", over unlisted
    // placeholders of earlier lookups. 0 (also when this map was already
    // filled from a vocabulary), or -1 when the category is missing or
    // empty, or a registration fails.
    int initVoc(const KRAVOC& voc);
    // Registers the definition and enters it under name unless the map has
    // an entry for name already; null when memory runs out.
    const KRAQOSDefinition* insertDef(const std::string& name, int complexity, bool unlisted);

    // True once initVoc has filled this map.
    bool isFilledFromVocabulary() const { return m_filledFromVocabulary; }

    static KRALock m_initLock;
    static std::set<const KRAQOSDefinition*, LessDef> m_QOSDefMap;
    static std::vector<const KRAQOSDefinition*> m_IndexToQOSMap;
    static std::map<std::string, KRAQOSDefinitionMap> m_VersionToQOSDefMap;

private:
    // Registers the triple once for the process; null when a name cannot be
    // copied, in which case nothing of it is registered.
    static const KRAQOSDefinition* registerDef(const std::string& name, int complexity,
                                               bool unlisted);
    // Before the process registers its first definition, the definitions that
    // the process vocabulary lists are registered, in vocabulary order, so
    // that every process reading the same vocabulary file gives each listed
    // parameter the same index.
    static void registerProcessVocabularyFirst();
    // Enters (name, def), replacing only an unlisted entry when asked to.
    void enter(const std::string& name, const KRAQOSDefinition* def, bool overUnlisted);

    bool m_filledFromVocabulary;
};
