/*
 * Checks the VE state, transition and type name tables in both directions: from code to word
 * through the get...String lookups, and from word to code through the get...ByString lookups. It
 * also checks the sizes of the six tables behind them. Each direction is a table of cases that
 * carries its lookup as a function pointer, so one loop runs all three kinds.
 */
#include "lib/vemodel/KRAVEStateNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Any state code with 256 set reads "repairing" whatever its low bits (256, 258, 261). Transition
// codes out of range on either side (18 and -1) read "locked", the same word as 1.
TEST(VENames, CodesToWords)
{
    struct Case {
        const char* (*lookup)(int);
        int code;
        const char* word;
    } cases[] = {
        {getVEStateString, 0, "undefined"},
        {getVEStateString, 1, "nonexistent"},
        {getVEStateString, 5, "running"},
        {getVEStateString, 6, "undefined"},
        {getVEStateString, 7, "undefined"},
        {getVEStateString, 256, "repairing"},
        {getVEStateString, 258, "repairing"},
        {getVEStateString, 261, "repairing"},
        {getVEStateString, 65536 + 3, "down"},
        {getVETransitionString, 0, "none"},
        {getVETransitionString, 1, "locked"},
        {getVETransitionString, 11, "starting-repair"},
        {getVETransitionString, 17, "reinstalling"},
        {getVETransitionString, 18, "locked"},
        {getVETransitionString, -1, "locked"},
        {getVETypeString, 0, "unknown"},
        {getVETypeString, 3, "shared_base"},
        {getVETypeString, 5, "repaired"},
        {getVETypeString, 6, "unknown"},
    };
    // The code, or the word in the second table, is streamed into the failure message so that a
    // failing row names itself.
    for (const Case& c : cases)
        EXPECT_STREQ(c.lookup(c.code), c.word) << c.code;
}

TEST(VENames, WordsToCodes)
{
    // Word lookups are case-sensitive and fall back to a default. "Running" and "Regular" give 0,
    // and unknown transition words such as "backing_up" or the empty string give 1. "unexisted" is
    // accepted beside "nonexistent".
    struct Case {
        int (*lookup)(const std::string&);
        const char* word;
        int code;
    } cases[] = {
        {getVEStateByString, "unexisted", 1},
        {getVEStateByString, "nonexistent", 1},
        {getVEStateByString, "repairing", 256},
        {getVEStateByString, "undefined", 0},
        {getVEStateByString, "Running", 0},
        {getVETransitionByString, "creating", 2},
        {getVETransitionByString, "reinstalling", 17},
        {getVETransitionByString, "none", 1},
        {getVETransitionByString, "locked", 1},
        {getVETransitionByString, "", 1},
        {getVETransitionByString, "backing_up", 1},
        {getVETypeByString, "shared_base", 3},
        {getVETypeByString, "unknown", 0},
        {getVETypeByString, "Regular", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.lookup(c.word), c.code) << c.word;
}

TEST(VENames, TablesHoldTheirRows)
{
    EXPECT_EQ(VEStateNames.size(), 7u);
    EXPECT_EQ(VENameStates.size(), 7u);
    // The two directions differ in size: 18 transition names against 16 words in VETransitionsMap,
    // and 6 type names against 5 words. So only the map's own rows are checked for a round trip;
    // "none" maps back to 1, not to its code 0.
    EXPECT_EQ(VETransitionNames.size(), 18u);
    EXPECT_EQ(VETransitionsMap.size(), 16u);
    EXPECT_EQ(VETypeNames.size(), 6u);
    EXPECT_EQ(VENameTypes.size(), 5u);
    // Every word maps back to its code.
    for (const auto& row : VETransitionsMap)
        EXPECT_EQ(getVETransitionString(row.second), row.first);
}

} // namespace
