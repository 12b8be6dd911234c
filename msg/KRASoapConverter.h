// The converter between SOAP 1.1/1.2 requests of web-service front ends and
// protocol messages, and from reply messages back to SOAP envelopes or faults.
#pragma once

#include <string>

#include "common/Compiler.h"
#include "msg/CaseInsensitiveString.h"
#include "msg/KRASoapEnvelope.h"
#include "msg/KRASoapFault.h"

class KRAMessage;

// Host names of the web-service URI base: one for protocol versions up to
// 3.0.2, the other for later versions and for the base without a version.
extern KRA_EXPORT const char* const kKRAWsdlHostUpTo30002;
extern KRA_EXPORT const char* const kKRAWsdlHost;

// The state of one conversion: SOAP version, the fault of a failure (owned)
// and the whole request text.
class KRA_EXPORT KRASoapConvertContext {
public:
    KRASoapConvertContext();
    ~KRASoapConvertContext();
    KRASoapConvertContext(const KRASoapConvertContext&) = delete;
    KRASoapConvertContext& operator=(const KRASoapConvertContext&) = delete;

    // Version 1, no fault, no request text.
    void init();

    void setSoapVersion(SoapVersion version) { m_version = version; }
    SoapVersion getSoapVersion() const { return m_version; }
    // Takes ownership of fault and deletes the one held before.
    void setFault(KRASoapFault* fault);
    KRASoapFault* getFault() const { return m_fault; }
    void setMessage(const ci_string& text) { m_message = text; }
    ci_string getMessage() const { return m_message; }

private:
    SoapVersion m_version;
    KRASoapFault* m_fault;
    ci_string m_message;
};

class KRA_EXPORT KRASoapConverter {
public:
    KRASoapConverter();
    virtual ~KRASoapConverter();
    KRASoapConverter(const KRASoapConverter&) = delete;
    KRASoapConverter& operator=(const KRASoapConverter&) = delete;

    // Replaces the content of message by the request in text (NUL-terminated,
    // never NULL). 0, or -1 with a fault left in the converter.
    int soapToKramsg(const char* text, KRAMessage* message);

    // Turns a reply into a new envelope, or for a reply with errors a new
    // fault, owned by the caller; the reply loses its data element. -1 with
    // envelope NULL and a fault left in the converter.
    int kramsgToSoap(KRAMessage* reply, SoapVersion version, KRASoapEnvelope*& envelope);

    SoapVersion getSoapVersion() const { return m_context->getSoapVersion(); }
    // The fault of the last failed conversion, owned by the converter; NULL.
    KRASoapFault* getFault() const { return m_context->getFault(); }

    // The SOAP header text (may be NULL) becomes the message's packet.
    virtual int convertHeader(const char* header, KRAMessage* message);
    // The SOAP body text becomes target, cookie and data of the message.
    virtual int convertBody(const char* body, KRAMessage* message);

    // "http://" + host + "/webservices/kra/" + "M.m.p/" for the protocol version.
    static std::string getKRAWsdlURI(int version);
    // The envelope namespace of a SOAP version, "" for an unknown version.
    static std::string getSoapURIByVersion(SoapVersion version);
    // Removes every xmlns attribute with a double-quoted value, and its blank.
    static void removeNamespaces(ci_string& text);

private:
    // Stores fault code with text for the context's SOAP version; returns -1.
    int fail(KRASoapFault::Code code, const char* text);
    // Stores a fault for version, or SOAP 1.1 "Unsupported soap version"
    // when version is neither 1 nor 2; returns -1.
    int failFor(SoapVersion version, KRASoapFault::Code code, const char* text);
    // The last step of kramsgToSoap: the printed header and body in a new
    // fault of version (errorReply) or a new envelope of version.
    int wrapReply(SoapVersion version, bool errorReply, const std::string& header,
                  const std::string& body, KRASoapEnvelope*& envelope);

    KRASoapConvertContext* m_context;
};
