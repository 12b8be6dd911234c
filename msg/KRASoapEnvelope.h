// A SOAP envelope: cut out of a web-service request text by its markers and
// put together into reply text with the fixed "soap" prefix.
#pragma once

#include <cstdint>
#include <string>

#include "common/Compiler.h"
#include "common/HashMap.h"

// SOAP 1.1 or SOAP 1.2; operations given another value fail.
enum SoapVersion : int32_t {
    SOAP_VERSION_11 = 1,
    SOAP_VERSION_12 = 2,
};

// Envelope namespace URI -> SOAP version (exact, case-sensitive keys).
extern KRA_EXPORT HashMap<std::string, SoapVersion>::MapElem Map_SoapVersionMap_Array[2];
extern KRA_EXPORT HashMap<std::string, SoapVersion> SoapVersionMap;

extern KRA_EXPORT const char* const kSoap11EnvelopeURI;
extern KRA_EXPORT const char* const kSoap12EnvelopeURI;

class KRA_EXPORT KRASoapEnvelope {
public:
    explicit KRASoapEnvelope(const std::string& namespaceURI);
    virtual ~KRASoapEnvelope();

    // The envelope of a request text, owned by the caller, or NULL when the
    // text (which may be NULL) holds no usable SOAP envelope.
    static KRASoapEnvelope* fromText(const char* text);

    // The envelope as text in a malloc block the caller frees; NULL when no
    // memory is left. A plain envelope gives the result of assembly().
    virtual char* toText();
    virtual char* assembly();

    const std::string& getNamespaceURI() const { return m_namespaceURI; }
    const std::string& getHeader() const { return m_header; }
    const std::string& getBody() const { return m_body; }
    void setHeader(const std::string& header) { m_header = header; }
    void setBody(const std::string& body) { m_body = body; }

protected:
    std::string m_namespaceURI;
    std::string m_header;
    std::string m_body;
};
