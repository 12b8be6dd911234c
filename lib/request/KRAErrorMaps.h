// Tables from error code to printf-style text, chained in one process-wide
// list so that any code can turn an error code into its text without knowing
// which library defines it.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"

#include <cstdarg>
#include <string>
#include <vector>

using KRAErrorMap = HashMap<int, const char*>;

// The client library's own codes (-2 to -6), built when the library loads.
extern KRA_EXPORT KRAErrorMap::MapElem Map_KRALibErrors_Array[5];
extern KRA_EXPORT KRAErrorMap KRALibErrors;

// Every error map of the process in the order they were added, the client
// library's own first. Maps are static tables: the list never owns them and
// never drops one. Written only while the libraries load, then only read.
class KRA_EXPORT KRAErrorMaps {
public:
    // The process-wide list.
    static KRAErrorMaps& global();

    void add(const KRAErrorMap* map);
    // The text of code in the first map of the list that has it, or null.
    const char* find(int code) const;

private:
    KRAErrorMaps();

    std::vector<const KRAErrorMap*> m_maps;
};

// Appends map to the process-wide list; map must live as long as the process.
KRA_EXPORT void addErrorMap(const KRAErrorMap* map);

// Looks code up in map, then in the process-wide list; the first map that has
// it gives the format, filled in from args into *out. False, with *out left
// as it was, when no map knows the code.
KRA_EXPORT bool vformatError(const KRAErrorMap& map, int code, std::string* out, va_list args);
KRA_EXPORT bool formatError(const KRAErrorMap& map, int code, std::string* out, ...);

// The formatted text (empty for an unknown code), a blank, "#" and the code.
KRA_EXPORT std::string formatErrorWithCode(KRAErrorMap& map, int code, ...);
