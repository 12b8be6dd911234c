// SOAP 1.1 and SOAP 1.2 faults and the names of their codes.

#include "msg/KRASoapFault.h"

#include <new>

KRASoapFault::KRASoapFault(const std::string& namespaceURI, Code code, const std::string& reason)
    : KRASoapEnvelope(namespaceURI), m_code(code), m_reason(reason)
{}

KRASoapFault::~KRASoapFault()
{}

// The nothrow allocation means a failed allocation also yields null, just as an unlisted version
// does.
KRASoapFault* KRASoapFault::createSoapFault(SoapVersion version, Code code,
                                            const std::string& reason)
{
    switch (version) {
    case SOAP_VERSION_11: return new (std::nothrow) KRASoapFault11(code, reason);
    case SOAP_VERSION_12: return new (std::nothrow) KRASoapFault12(code, reason);
    }
    return nullptr;
}

// Only the two codes whose names both SOAP versions share are named here; the subclasses name
// Client and Server, which this returns as empty.
std::string KRASoapFault::faultCodeToString(Code code) const
{
    switch (code) {
    case VersionMismatch: return "VersionMismatch";
    case MustUnderstand: return "MustUnderstand";
    default: return "";
    }
}

std::string KRASoapFault::detailElement() const
{
    // The detail text goes in verbatim between the tags, so it must already be XML.
    return m_detail.empty() ? std::string() : "<detail>\n" + m_detail + "</detail>\n";
}

KRASoapFault11::KRASoapFault11(Code code, const std::string& reason)
    : KRASoapFault(kSoap11EnvelopeURI, code, reason)
{}

std::string KRASoapFault11::faultCodeToString(Code code) const
{
    std::string name = KRASoapFault::faultCodeToString(code);
    // The version-specific names are used only when the shared lookup found none; for example,
    // Server becomes "Server".
    if (name.empty() && code == Client)
        return "Client";
    if (name.empty() && code == Server)
        return "Server";
    return name;
}

char* KRASoapFault11::toText()
{
    // This replaces any body stored through setBody on every call; for example, code Client with
    // reason "bad" gives "<faultcode>soap:Client</faultcode>" and
    // "<faultstring>bad</faultstring>".
    m_body = "<soap:Fault>\n<faultcode>soap:" + faultCodeToString(m_code) + "</faultcode>\n" +
             "<faultstring>" + m_reason + "</faultstring>\n" + detailElement() + "</soap:Fault>\n";
    return assembly();
}

KRASoapFault12::KRASoapFault12(Code code, const std::string& reason)
    : KRASoapFault(kSoap12EnvelopeURI, code, reason)
{}

std::string KRASoapFault12::faultCodeToString(Code code) const
{
    std::string name = KRASoapFault::faultCodeToString(code);
    // SOAP 1.2 renames the two codes: Client becomes "Sender" and Server becomes "Receiver".
    if (name.empty() && code == Client)
        return "Sender";
    if (name.empty() && code == Server)
        return "Receiver";
    return name;
}

char* KRASoapFault12::toText()
{
    // SOAP 1.2 nests the code in Code/Value and the reason in Reason/Text, where SOAP 1.1 uses
    // flat faultcode and faultstring elements.
    m_body = "<soap:Fault>\n<soap:Code>\n<soap:Value>soap:" + faultCodeToString(m_code) +
             "</soap:Value>\n</soap:Code>\n<soap:Reason>\n<soap:Text>" + m_reason +
             "</soap:Text>\n</soap:Reason>\n" + detailElement() + "</soap:Fault>\n";
    return assembly();
}
