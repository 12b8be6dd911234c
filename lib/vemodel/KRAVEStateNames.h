// The words of VE states, transitions and types in messages, configuration
// files and VE lock files, and the codes they stand for.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"

#include <string>

// Built at library load from the row arrays and only read afterwards, so
// any thread may look words up at any time.
extern KRA_EXPORT HashMap<int, std::string>::MapElem Map_VEStateNames_Array[];
extern KRA_EXPORT HashMap<std::string, int>::MapElem Map_VENameStates_Array[];
extern KRA_EXPORT HashMap<int, std::string>::MapElem Map_VETransitionNames_Array[];
extern KRA_EXPORT HashMap<std::string, int>::MapElem Map_VETransitionsMap_Array[];
extern KRA_EXPORT HashMap<int, std::string>::MapElem Map_VETypeNames_Array[];
extern KRA_EXPORT HashMap<std::string, int>::MapElem Map_VENameTypes_Array[];

extern KRA_EXPORT const HashMap<int, std::string> VEStateNames;
extern KRA_EXPORT const HashMap<std::string, int> VENameStates;
extern KRA_EXPORT const HashMap<int, std::string> VETransitionNames;
extern KRA_EXPORT const HashMap<std::string, int> VETransitionsMap;
extern KRA_EXPORT const HashMap<int, std::string> VETypeNames;
extern KRA_EXPORT const HashMap<std::string, int> VENameTypes;

// The word of a state; any state with a repair byte (bits 8 to 15) is
// "repairing", bits above 15 are ignored, and an unknown code is
// "undefined". The text lives for the process.
KRA_EXPORT const char* getVEStateString(int state);
// "locked" for a code outside the table.
KRA_EXPORT const char* getVETransitionString(int transition);
// "unknown" for a code outside the table.
KRA_EXPORT const char* getVETypeString(int type);

// Words compare exactly. 0 for a word outside the table ("undefined" too).
KRA_EXPORT int getVEStateByString(const std::string& word);
// 1 (locked) for a word outside the table, which holds only the codes 2 to
// 17: "none" and "locked" give 1 too.
KRA_EXPORT int getVETransitionByString(const std::string& word);
// 0 for a word outside the table ("unknown" too).
KRA_EXPORT int getVETypeByString(const std::string& word);
