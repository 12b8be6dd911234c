/*
 * Looks error codes up in the client library's own table and then in a process-wide chain of
 * tables, and fills the printf-style text it finds with the caller's arguments.
 */
#include "lib/request/KRAErrorMaps.h"

#include "common/ErrorMessage.h"

KRAErrorMap::MapElem Map_KRALibErrors_Array[5] = {
    {-2, "The request was timeouted"},        {-3, "The request was cancelled"},
    {-4, "Connection to kragent was closed"}, {-5, "Can't parse kragent message"},
    {-6, "Invalid parameters was specified"},
};

// Five entries, matching the array's size; the count has to change with the array.
KRAErrorMap KRALibErrors(Map_KRALibErrors_Array, 5);

namespace {

const char* lookup(const KRAErrorMap& map, int code)
{
    KRAErrorMap::const_iterator it = map.find(code);
    return it == map.end() ? nullptr : it->second;
}

} // namespace

// The library's own map is seeded first, so it wins over any map added later that reuses one of
// its codes.
KRAErrorMaps::KRAErrorMaps() : m_maps{&KRALibErrors}
{}

// Built on first use, so a library that adds its map while it loads never
// finds the list unbuilt, whatever order the loader runs constructors in.
KRAErrorMaps& KRAErrorMaps::global()
{
    static KRAErrorMaps maps;
    return maps;
}

void KRAErrorMaps::add(const KRAErrorMap* map)
{
    if (map)
        m_maps.push_back(map);
}

const char* KRAErrorMaps::find(int code) const
{
    for (const KRAErrorMap* map : m_maps) {
        if (const char* text = lookup(*map, code))
            return text;
    }
    return nullptr;
}

void addErrorMap(const KRAErrorMap* map)
{
    KRAErrorMaps::global().add(map);
}

bool vformatError(const KRAErrorMap& map, int code, std::string* out, va_list args)
{
    const char* format = lookup(map, code);
    // A code missing from the caller's map falls back to the whole list; for example, -3 looked up
    // in a map without it still yields the client library's cancel text.
    if (!format)
        format = KRAErrorMaps::global().find(code);
    if (!format)
        return false;
        // The formats are the libraries' own static tables, never received text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    *out = vformatErrorString(format, args);
#pragma GCC diagnostic pop
    return true;
}

bool formatError(const KRAErrorMap& map, int code, std::string* out, ...)
{
    va_list args;
    va_start(args, out);
    bool found = vformatError(map, code, out, args);
    va_end(args);
    return found;
}

std::string formatErrorWithCode(KRAErrorMap& map, int code, ...)
{
    std::string text;
    va_list args;
    va_start(args, code);
    // Its result is ignored: an unknown code leaves text empty, so code 7 comes out as " #7".
    vformatError(map, code, &text, args);
    va_end(args);
    return text + " #" + std::to_string(code);
}
