// SOAP envelope: parsing a request by its markers and assembling reply text.

#include "msg/KRASoapEnvelope.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "msg/CaseInsensitiveString.h"
#include "msg/internal/SoapMarkup.h"

const char* const kSoap11EnvelopeURI = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kSoap12EnvelopeURI = "http://www.w3.org/2003/05/soap-envelope";

HashMap<std::string, SoapVersion>::MapElem Map_SoapVersionMap_Array[2] = {
    {kSoap11EnvelopeURI, SOAP_VERSION_11},
    {kSoap12EnvelopeURI, SOAP_VERSION_12},
};
HashMap<std::string, SoapVersion> SoapVersionMap(Map_SoapVersionMap_Array, 2);

namespace {

const ci_string::size_type npos = ci_string::npos;

// Copies text into a NUL-terminated malloc block, NULL without memory.
char* mallocCopy(const std::string& text)
{
    char* block = static_cast<char*>(malloc(text.size() + 1));
    if (block)
        memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

// Finds "<P:name" from `from` and then the end-tag text "</P:name" + closing
// after it; start receives where the element starts, end where the end-tag
// text found ends. False when either is missing.
bool findElement(const ci_string& s, const ci_string& prefix, const char* name, const char* closing,
                 size_t from, size_t* start, size_t* end)
{
    const ci_string qualified = prefix + ":" + name;
    *start = s.find("<" + qualified, from);
    if (*start == npos)
        return false;
    const ci_string endTag = "</" + qualified + closing;
    size_t found = s.find(endTag, *start);
    if (found == npos)
        return false;
    *end = found + endTag.size();
    return true;
}

// Sets the header to the header element of the request, tags included, when
// both its tags are found; returns where the body search starts.
size_t cutHeader(const ci_string& s, const ci_string& prefix, size_t from, std::string* header)
{
    size_t start, end;
    bool found = findElement(s, prefix, "Header", ">", from, &start, &end);
    if (found)
        *header = toStdString(s.substr(start, end - start));
    return start == npos ? from : start;
}

// Sets the body to the body element of the request, from its start tag
// through the character behind its end-tag text (cut at the end of the text).
bool cutBody(const ci_string& s, const ci_string& prefix, size_t from, std::string* body)
{
    size_t start, end;
    if (!findElement(s, prefix, "Body", "", from, &start, &end))
        return false;
    size_t stop = std::min(end + 1, s.size());
    *body = toStdString(s.substr(start, stop - start));
    return true;
}

} // namespace

KRASoapEnvelope::KRASoapEnvelope(const std::string& namespaceURI) : m_namespaceURI(namespaceURI)
{}

KRASoapEnvelope::~KRASoapEnvelope()
{}

KRASoapEnvelope* KRASoapEnvelope::fromText(const char* text)
{
    if (!text)
        return nullptr;
    const ci_string s(text);

    size_t colon = s.find(":envelope ");
    if (colon == npos)
        return nullptr;
    size_t open = s.rfind('<', colon);
    if (open == npos)
        return nullptr;
    const ci_string prefix = s.substr(open + 1, colon - open - 1);

    size_t declaration = kramsg_soap::findNamespaceDeclaration(s, prefix, open + 1);
    size_t firstQuote, secondQuote;
    if (declaration == npos || !kramsg_soap::declarationValue(s, declaration, 6 + prefix.size(),
                                                              &firstQuote, &secondQuote))
        return nullptr;

    std::unique_ptr<KRASoapEnvelope> envelope(
        new KRASoapEnvelope(toStdString(s.substr(firstQuote + 1, secondQuote - firstQuote - 1))));
    size_t searchStart = cutHeader(s, prefix, firstQuote + 1, &envelope->m_header);
    if (!cutBody(s, prefix, searchStart, &envelope->m_body))
        return nullptr;
    return envelope.release();
}

char* KRASoapEnvelope::toText()
{
    return assembly();
}

char* KRASoapEnvelope::assembly()
{
    std::string text = "<soap:Envelope xmlns:soap=\"" + m_namespaceURI +
                       "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
                       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    if (!m_header.empty())
        text += "<soap:Header>\n" + m_header + "</soap:Header>\n";
    text += "<soap:Body>\n" + m_body + "</soap:Body>\n</soap:Envelope>";
    return mallocCopy(text);
}
