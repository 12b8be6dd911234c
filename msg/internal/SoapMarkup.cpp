// Marker searches shared by the SOAP envelope parser and the SOAP converter.

#include "msg/internal/SoapMarkup.h"

namespace kramsg_soap {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipBlanks(const ci_string& text, size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// The first occurrence of name at or after from that is followed by optional
// blanks and "=".
size_t findWholeAttributeName(const ci_string& text, const ci_string& name, size_t from)
{
    for (size_t pos = text.find(name, from); pos != ci_string::npos;
         pos = text.find(name, pos + 1)) {
        size_t after = skipBlanks(text, pos + name.size());
        if (after < text.size() && text[after] == '=')
            return pos;
    }
    return ci_string::npos;
}

} // namespace

size_t findNamespaceDeclaration(const ci_string& text, const ci_string& prefix, size_t from)
{
    return findWholeAttributeName(text, "xmlns:" + prefix, from);
}

size_t findDefaultDeclaration(const ci_string& text, size_t from)
{
    return findWholeAttributeName(text, "xmlns", from);
}

bool declarationValue(const ci_string& text, size_t declaration, size_t nameLength,
                      size_t* openQuote, size_t* closeQuote)
{
    size_t pos = skipBlanks(text, declaration + nameLength);
    if (pos >= text.size() || text[pos] != '=')
        return false;
    pos = skipBlanks(text, pos + 1);
    if (pos >= text.size() || text[pos] != '"')
        return false;
    size_t close = text.find('"', pos + 1);
    if (close == ci_string::npos)
        return false;
    *openQuote = pos;
    *closeQuote = close;
    return true;
}

} // namespace kramsg_soap
