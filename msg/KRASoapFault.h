// SOAP faults of the two SOAP versions: envelopes whose body is one fault
// element with a code, a reason and an optional detail.
#pragma once

#include <cstdint>
#include <string>

#include "msg/KRASoapEnvelope.h"

class KRA_EXPORT KRASoapFault : public KRASoapEnvelope {
public:
    enum Code : int32_t {
        VersionMismatch = 0,
        MustUnderstand = 1,
        Client = 2, // "Sender" in SOAP 1.2
        Server = 3, // "Receiver" in SOAP 1.2
    };

    KRASoapFault(const std::string& namespaceURI, Code code, const std::string& reason);
    ~KRASoapFault() override;

    // A new SOAP 1.1 or SOAP 1.2 fault, owned by the caller; NULL for any
    // other version.
    static KRASoapFault* createSoapFault(SoapVersion version, Code code, const std::string& reason);

    // Writes the fault element into the body and returns assembly().
    char* toText() override = 0;
    // The name of code for this fault's SOAP version; empty for unknown codes.
    virtual std::string faultCodeToString(Code code) const;

    Code getCode() const { return m_code; }
    const std::string& getReason() const { return m_reason; }
    const std::string& getDetail() const { return m_detail; }
    void setDetail(const std::string& detail) { m_detail = detail; }

protected:
    // The detail element, or nothing when the detail is empty.
    std::string detailElement() const;

    Code m_code;
    std::string m_reason;
    std::string m_detail;
};

class KRA_EXPORT KRASoapFault11 : public KRASoapFault {
public:
    KRASoapFault11(Code code, const std::string& reason);
    char* toText() override;
    std::string faultCodeToString(Code code) const override;
};

class KRA_EXPORT KRASoapFault12 : public KRASoapFault {
public:
    KRASoapFault12(Code code, const std::string& reason);
    char* toText() override;
    std::string faultCodeToString(Code code) const override;
};
