/*
 * Builds the six word and code tables from their row arrays at load and looks words and codes up
 * in them. Code-to-word lookups fall back to a fixed row that each table holds, so they always
 * return a word; word-to-code lookups fall back to a fixed code.
 */
#include "lib/vemodel/KRAVEStateNames.h"

// The row arrays come before the tables in this file, so they are built
// first.
HashMap<int, std::string>::MapElem Map_VEStateNames_Array[] = {
    {0, "undefined"}, {1, "nonexistent"}, {2, "configured"},  {3, "down"},
    {4, "mounted"},   {5, "running"},     {256, "repairing"},
};

// Two words give 1, while the reverse table gives only nonexistent for it; undefined has no row
// and reaches 0 through the fallback.
HashMap<std::string, int>::MapElem Map_VENameStates_Array[] = {
    {"unexisted", 1}, {"nonexistent", 1}, {"configured", 2},  {"down", 3},
    {"mounted", 4},   {"running", 5},     {"repairing", 256},
};

HashMap<int, std::string>::MapElem Map_VETransitionNames_Array[] = {
    {0, "none"},
    {1, "locked"},
    {2, "creating"},
    {3, "mounting"},
    {4, "starting"},
    {5, "stopping"},
    {6, "unmounting"},
    {7, "destroying"},
    {8, "moving"},
    {9, "cloning"},
    {10, "migrating"},
    {11, "starting-repair"},
    {12, "stopping-repair"},
    {13, "setting"},
    {14, "updating"},
    {15, "backing-up"},
    {16, "restoring"},
    {17, "reinstalling"},
};

HashMap<std::string, int>::MapElem Map_VETransitionsMap_Array[] = {
    {"creating", 2},   {"mounting", 3},         {"starting", 4},         {"stopping", 5},
    {"unmounting", 6}, {"destroying", 7},       {"moving", 8},           {"cloning", 9},
    {"migrating", 10}, {"starting-repair", 11}, {"stopping-repair", 12}, {"setting", 13},
    {"updating", 14},  {"backing-up", 15},      {"restoring", 16},       {"reinstalling", 17},
};

HashMap<int, std::string>::MapElem Map_VETypeNames_Array[] = {
    {0, "unknown"},     {1, "regular"}, {2, "shared"},
    {3, "shared_base"}, {4, "repair"},  {5, "repaired"},
};

HashMap<std::string, int>::MapElem Map_VENameTypes_Array[] = {
    {"regular", 1}, {"shared", 2}, {"shared_base", 3}, {"repair", 4}, {"repaired", 5},
};

namespace {

// N is taken from the array's type, so the count follows the rows; K and V must be named at the
// call, as MapElem gives them no way to be deduced.
template <class K, class V, size_t N>
int rowCount(typename HashMap<K, V>::MapElem (&)[N])
{
    return static_cast<int>(N);
}

// The value of key, or the value of fallback, which every table holds.
template <class K, class V>
const V& lookup(const HashMap<K, V>& table, const K& key, const K& fallback)
{
    // Unknown keys need the fallback row present: removing row 0 of states or types, or row 1 of
    // transitions, leaves nothing to return.
    auto it = table.find(key);
    return it != table.end() ? it->second : table.find(fallback)->second;
}

// Returns by value, unlike lookup, since the fallback is a plain number and not a row.
template <class V>
V lookupValue(const HashMap<std::string, V>& table, const std::string& key, V fallback)
{
    auto it = table.find(key);
    return it != table.end() ? it->second : fallback;
}

} // namespace

const HashMap<int, std::string> VEStateNames(Map_VEStateNames_Array,
                                             rowCount<int, std::string>(Map_VEStateNames_Array));
const HashMap<std::string, int> VENameStates(Map_VENameStates_Array,
                                             rowCount<std::string, int>(Map_VENameStates_Array));
const HashMap<int, std::string>
    VETransitionNames(Map_VETransitionNames_Array,
                      rowCount<int, std::string>(Map_VETransitionNames_Array));
const HashMap<std::string, int>
    VETransitionsMap(Map_VETransitionsMap_Array,
                     rowCount<std::string, int>(Map_VETransitionsMap_Array));
const HashMap<int, std::string> VETypeNames(Map_VETypeNames_Array,
                                            rowCount<int, std::string>(Map_VETypeNames_Array));
const HashMap<std::string, int> VENameTypes(Map_VENameTypes_Array,
                                            rowCount<std::string, int>(Map_VENameTypes_Array));

const char* getVEStateString(int state)
{
    // A repair byte replaces the low byte: 261 (256 + 5) gives key 256, repairing; 65541 gives key
    // 5, running; 7 finds no row and gives undefined.
    int key = state & 0xff;
    if ((state & 0xff00) != 0)
        key = state & 0xff00;
    return lookup(VEStateNames, key, 0).c_str();
}

const char* getVETransitionString(int transition)
{
    // 42 finds no row and reads as locked.
    return lookup(VETransitionNames, transition, 1).c_str();
}

const char* getVETypeString(int type)
{
    return lookup(VETypeNames, type, 0).c_str();
}

int getVEStateByString(const std::string& word)
{
    return lookupValue(VENameStates, word, 0);
}

int getVETransitionByString(const std::string& word)
{
    return lookupValue(VETransitionsMap, word, 1);
}

int getVETypeByString(const std::string& word)
{
    return lookupValue(VENameTypes, word, 0);
}
