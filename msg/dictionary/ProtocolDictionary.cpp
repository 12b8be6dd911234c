#include "msg/dictionary/ProtocolDictionary.h"

#include "common/Compiler.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <new>

namespace {

struct DictionaryName {
    int number;
    const char* name;
};

#include "msg/dictionary/ProtocolDictionaryRows.inc"

static_assert(std::size(kNamespaceNames) == kNamespaceNameCount, "namespace rows");
static_assert(std::size(kElementNames) == kElementNameCount, "element rows");

// Storage for one dictionary object whose construction and destruction the
// load-time entry below performs itself, in a fixed order. The storage is
// constant-initialised, so the exported references are valid from the
// start and no compiler-ordered constructor or destructor touches the object.
template <class T>
union LoadTimeSlot {
    constexpr LoadTimeSlot() : unused() {}
    ~LoadTimeSlot() {}
    char unused;
    T object;
};

LoadTimeSlot<DictionaryTextMap::MapElem[kNamespaceNameCount]> textNSIDRows;
LoadTimeSlot<DictionaryTextMap> textNSIDMap;
LoadTimeSlot<DictionaryIDMap::MapElem[kNamespaceNameCount]> nsIDTextRows;
LoadTimeSlot<DictionaryIDMap> nsIDTextMap;
LoadTimeSlot<DictionaryTextMap::MapElem[kElementNameCount]> textIDRows;
LoadTimeSlot<DictionaryTextMap> textIDMap;
LoadTimeSlot<DictionaryIDMap::MapElem[kElementNameCount]> idTextRows;
LoadTimeSlot<DictionaryIDMap> idTextMap;

template <size_t N>
void fillTextRows(DictionaryTextMap::MapElem (&rows)[N], const DictionaryName (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        new (&rows[i]) DictionaryTextMap::MapElem{names[i].name, names[i].number};
}

template <size_t N>
void fillIDRows(DictionaryIDMap::MapElem (&rows)[N], const DictionaryName (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        new (&rows[i]) DictionaryIDMap::MapElem{names[i].number, names[i].name};
}

template <class Row, size_t N>
void destroyRows(Row (&rows)[N])
{
    for (size_t i = N; i > 0; --i)
        rows[i - 1].~Row();
}

template <class Map, size_t N>
void buildMap(LoadTimeSlot<Map>& slot, typename Map::MapElem (&rows)[N])
{
    new (&slot.object) Map(rows, int(N));
}

// At-exit registration of a dictionary destructor; without it the dictionary
// would outlive the library, so a failure ends the process like lack of memory.
void destroyAtExit(void (*destructor)())
{
    if (atexit(destructor) != 0)
        abort();
}

} // namespace

DictionaryTextMap& TextNSIDMap = textNSIDMap.object;
DictionaryIDMap& NSIDTextMap = nsIDTextMap.object;
DictionaryTextMap& TextIDMap = textIDMap.object;
DictionaryIDMap& IDTextMap = idTextMap.object;

DictionaryTextMap::MapElem (&Map_TextNSIDMap_Array)[kNamespaceNameCount] = textNSIDRows.object;
DictionaryIDMap::MapElem (&Map_NSIDTextMap_Array)[kNamespaceNameCount] = nsIDTextRows.object;
DictionaryTextMap::MapElem (&Map_TextIDMap_Array)[kElementNameCount] = textIDRows.object;
DictionaryIDMap::MapElem (&Map_IDTextMap_Array)[kElementNameCount] = idTextRows.object;

// The load-time entry and its at-exit destructors are private to each library
// that holds the dictionary, so two libraries built from these sources each
// build and destroy their own copy.
KRA_HIDDEN void destroyTextNSIDMap()
{
    textNSIDMap.object.~DictionaryTextMap();
}
KRA_HIDDEN void destroyNSIDTextMap()
{
    nsIDTextMap.object.~DictionaryIDMap();
}
KRA_HIDDEN void destroyTextIDRows()
{
    destroyRows(textIDRows.object);
}
KRA_HIDDEN void destroyTextIDMap()
{
    textIDMap.object.~DictionaryTextMap();
}
KRA_HIDDEN void destroyIDTextRows()
{
    destroyRows(idTextRows.object);
}
KRA_HIDDEN void destroyIDTextMap()
{
    idTextMap.object.~DictionaryIDMap();
}

// Priority 101 is the first one open to programs: the dictionary is complete
// before every other static initialiser of the library (those of default
// priority, or init_priority above 101), and because its destructors are
// registered first they run after every other at-exit destructor of the
// library. Lack of memory escapes this noexcept function and ends the
// process, so there is never a partly built dictionary. The namespace rows
// are never destroyed: no namespace name is long enough to leave the
// string's own buffer.
KRA_HIDDEN void loadProtocolDictionary() noexcept __attribute__((constructor(101)));

void loadProtocolDictionary() noexcept
{
    fillTextRows(textNSIDRows.object, kNamespaceNames);
    buildMap(textNSIDMap, textNSIDRows.object);
    destroyAtExit(destroyTextNSIDMap);

    fillIDRows(nsIDTextRows.object, kNamespaceNames);
    buildMap(nsIDTextMap, nsIDTextRows.object);
    destroyAtExit(destroyNSIDTextMap);

    fillTextRows(textIDRows.object, kElementNames);
    destroyAtExit(destroyTextIDRows);
    buildMap(textIDMap, textIDRows.object);
    destroyAtExit(destroyTextIDMap);

    fillIDRows(idTextRows.object, kElementNames);
    destroyAtExit(destroyIDTextRows);
    buildMap(idTextMap, idTextRows.object);
    destroyAtExit(destroyIDTextMap);
}
