// The template tools' configuration file, shell-variable lines holding the
// repository servers and the HTTP proxy: a reader into a KRAEzConfig, and a
// merger that writes a new text from an old one and a configuration. Only
// streams are used; whoever reads or replaces the file does the file work.
#pragma once

#include "common/Compiler.h"

#include <istream>
#include <ostream>
#include <string>

class KRAEzConfig;

// The last word of a server key (type "_" "SERVER") and the proxy keys.
extern KRA_EXPORT const char* const TAG_SERVER;
extern KRA_EXPORT const char* const TAG_HTTP_PROXY;
extern KRA_EXPORT const char* const TAG_HTTP_PROXY_USER;
extern KRA_EXPORT const char* const TAG_HTTP_PROXY_PASSWORD;

class KRA_EXPORT KRAEzConfigMerger {
public:
    // Appends to the merged text (never cleared, so one merger serves one
    // merge): blank lines, comments (less trailing blanks) and lines that
    // are no assignments are kept, the keys that config sets replace their
    // first line, every other assignment is dropped, and the keys the text
    // lacked follow in byte order. A server type that does not make a shell
    // name and a value holding a line break or NUL are not written: that
    // key's old lines stay as they were, and the log gets a warning.
    KRAEzConfigMerger& merge(std::istream& in, const KRAEzConfig& config);
    // key=value, no newline. A value holding anything but letters, digits
    // and @%+=:,./_~- is double-quoted with \ " $ ` escaped, so the shell
    // reads it back whole and runs nothing in it.
    std::string mergeParamValue(const std::string& key, const std::string& value) const;

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Writes the merged text unchanged.
KRA_EXPORT std::ostream& operator<<(std::ostream& out, const KRAEzConfigMerger& merger);
// Reads every assignment of in into config, which is not cleared: the proxy
// keys set their fields, type_SERVER adds a server unless the type is
// mapped already (a type holding "_" is not read).
KRA_EXPORT std::istream& operator>>(std::istream& in, KRAEzConfig& config);

// Reads the next line (without its newline) into *buffer, grown with
// realloc to the line's length plus one when *capacity is smaller; the
// line's length. -1, the buffer left as it was, at the end of input, when
// the buffer cannot grow or when the line does not fit an int capacity. The
// caller starts with a null buffer and capacity 0 and frees the buffer.
KRA_EXPORT int readStringFromStream(std::istream& in, char** buffer, int* capacity);
