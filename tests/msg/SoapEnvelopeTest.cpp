// SOAP envelope parsing and assembly, faults of both SOAP versions, the
// version table and the case-insensitive string functions.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "msg/CaseInsensitiveString.h"
#include "msg/KRASoapEnvelope.h"
#include "msg/KRASoapFault.h"
#include "msg/SoapXmlCheck.h"

using soaptest::adoptText;
using soaptest::isWellFormedXml;

namespace {

// The two namespace URIs the version table holds, used both to build envelopes and faults and to
// check what they report.
const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// What fromText should make of one request text; null expectations mean NULL.
struct EnvelopeCase {
    const char* name;
    const char* text;
    const char* uri; // nullptr: fromText gives NULL
    // Expected header element, start tag through end tag; "" when fromText cut none out, as with
    // no Header or a Header start without its end tag.
    const char* header;
    // Expected body element from its start tag through its end tag, including the end tag's '>'
    // only when the text has one.
    const char* body;
};

// Each row's name also becomes its test name, so names must stay distinct once their other
// characters turn into '_'.
const EnvelopeCase kEnvelopeCases[] = {
    {"plain",
     "<?xml version=\"1.0\"?>\n<soap:Envelope "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
     "<soap:Header><packet_header/></soap:Header><soap:Body><m:x/></soap:Body></soap:Envelope>",
     "http://schemas.xmlsoap.org/soap/envelope/", "<soap:Header><packet_header/></soap:Header>",
     "<soap:Body><m:x/></soap:Body>"},
    {"capital prefix, markers in any case",
     "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
     "<Soap-Env:HEADER>h</soap-env:header><soap-env:BODY>b</SOAP-ENV:body></SOAP-ENV:Envelope>",
     "http://www.w3.org/2003/05/soap-envelope", "<Soap-Env:HEADER>h</soap-env:header>",
     "<soap-env:BODY>b</SOAP-ENV:body>"},
    {"newline after Envelope",
     "<soap:Envelope\nxmlns:soap=\"u\"><soap:Body></soap:Body></soap:Envelope>", nullptr, nullptr,
     nullptr},
    {"no attributes", "<soap:Envelope><soap:Body></soap:Body></soap:Envelope>", nullptr, nullptr,
     nullptr},
    // A declaration is matched by its whole name: soapenc and soap10 are not soap.
    {"longer prefix declared first",
     "<soap:Envelope xmlns:soapenc=\"enc\" xmlns:soap10=\"ten\" xmlns:soap =  \"env\">"
     "<soap:Body>b</soap:Body></soap:Envelope>",
     "env", "", "<soap:Body>b</soap:Body>"},
    {"only a longer prefix declared",
     "<soap:Envelope xmlns:soapenc=\"enc\"><soap:Body>b</soap:Body></soap:Envelope>", nullptr,
     nullptr, nullptr},
    {"single-quoted declaration",
     "<soap:Envelope xmlns:soap='env' xmlns:xsd=\"x\"><soap:Body>b</soap:Body></soap:Envelope>",
     nullptr, nullptr, nullptr},
    {"unterminated declaration", "<soap:Envelope xmlns:soap=\"env><soap:Body>", nullptr, nullptr,
     nullptr},
    {"upper-case URI kept",
     "<s:Envelope xmlns:s=\"HTTP://SCHEMAS.XMLSOAP.ORG/SOAP/ENVELOPE/\"><s:Body/></s:Body>",
     "HTTP://SCHEMAS.XMLSOAP.ORG/SOAP/ENVELOPE/", "", "<s:Body/></s:Body>"},
    {"header without end tag",
     "<soap:Envelope xmlns:soap=\"u\"><soap:Header><a/><soap:Body>b</soap:Body></soap:Envelope>",
     "u", "", "<soap:Body>b</soap:Body>"},
    {"no body start", "<soap:Envelope xmlns:soap=\"u\"><soap:Header></soap:Header></soap:Envelope>",
     nullptr, nullptr, nullptr},
    {"no body end", "<soap:Envelope xmlns:soap=\"u\"><soap:Body><x/></soap:Envelope>", nullptr,
     nullptr, nullptr},
    // The character behind the end-tag text is taken only while it is inside the text.
    {"body end at the end of the text", "<soap:Envelope xmlns:soap=\"u\"><soap:Body>b</soap:Body",
     "u", "", "<soap:Body>b</soap:Body"},
    {"no opening bracket", "soap:Envelope xmlns:soap=\"u\"", nullptr, nullptr, nullptr},
    {"empty text", "", nullptr, nullptr, nullptr},
};

// Google Test finds this overload by argument lookup and prints only the row's name in failure
// messages, instead of the struct's raw bytes.
void PrintTo(const EnvelopeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnvelopeParse : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeParse, CutsNamespaceHeaderAndBody)
{
    const EnvelopeCase& c = GetParam();
    std::unique_ptr<KRASoapEnvelope> envelope(KRASoapEnvelope::fromText(c.text));
    // A null uri row only checks that fromText refused the text; its header and body fields are
    // not looked at.
    if (!c.uri) {
        EXPECT_EQ(nullptr, envelope.get());
        return;
    }
    // ASSERT rather than EXPECT, so a null envelope ends the case before the dereferences below.
    ASSERT_NE(nullptr, envelope.get());
    EXPECT_EQ(c.uri, envelope->getNamespaceURI());
    EXPECT_EQ(c.header, envelope->getHeader());
    EXPECT_EQ(c.body, envelope->getBody());
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeParse, ::testing::ValuesIn(kEnvelopeCases),
                         [](const ::testing::TestParamInfo<EnvelopeCase>& row) {
                             std::string name;
                             // Test names may hold only letters, digits and '_', so every other
                             // character becomes '_'; "capital prefix, markers in any case" gives
                             // "capital_prefix__markers_in_any_case".
                             for (const char* p = row.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(SoapEnvelope, NullTextGivesNull)
{
    EXPECT_EQ(nullptr, KRASoapEnvelope::fromText(nullptr));
}

// The version lookup is case-sensitive: the upper-case URI that fromText keeps, as in the
// "upper-case URI kept" row, maps to no version, while the two exact URIs map to 1.1 and 1.2.
TEST(SoapEnvelope, UpperCaseUriIsNotInTheVersionTable)
{
    EXPECT_EQ(SoapVersionMap.end(),
              SoapVersionMap.find("HTTP://SCHEMAS.XMLSOAP.ORG/SOAP/ENVELOPE/"));
    ASSERT_NE(SoapVersionMap.end(), SoapVersionMap.find(kSoap11));
    EXPECT_EQ(SOAP_VERSION_11, SoapVersionMap.find(kSoap11)->second);
    EXPECT_EQ(SOAP_VERSION_12, SoapVersionMap[kSoap12]);
    EXPECT_EQ(2u, SoapVersionMap.size());
}

// toText writes the fixed prefix soap with the xsd and xsi declarations and puts a newline after
// each start tag; the header and body given here end in a newline, so each end tag starts its own
// line.
TEST(SoapEnvelope, AssemblyGolden)
{
    KRASoapEnvelope envelope(kSoap12);
    envelope.setHeader("<packet_header/>\n");
    envelope.setBody("<get_infoResponse/>\n");
    // adoptText takes the buffer toText returns, frees it and gives back a std::string.
    const std::string text = adoptText(envelope.toText());
    EXPECT_EQ("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "<soap:Header>\n<packet_header/>\n</soap:Header>\n"
              "<soap:Body>\n<get_infoResponse/>\n</soap:Body>\n</soap:Envelope>",
              text);
    std::string diagnostics;
    // The exact text is compared above; this separate check catches namespace and nesting errors,
    // and xmllint's messages are printed if it fails.
    EXPECT_TRUE(isWellFormedXml(text, &diagnostics)) << diagnostics;
}

TEST(SoapEnvelope, EmptyHeaderAssemblesWithoutHeaderElement)
{
    KRASoapEnvelope envelope(kSoap11);
    // assembly() is checked here as well as toText(); with no header set, no Header element is
    // written at all.
    const std::string text = adoptText(envelope.assembly());
    EXPECT_EQ(std::string::npos, text.find("Header"));
    // Compared from the body's start tag to the end: an unset body still gives an empty Body
    // element.
    EXPECT_EQ("<soap:Body>\n</soap:Body>\n</soap:Envelope>", text.substr(text.find("<soap:Body>")));
    EXPECT_TRUE(isWellFormedXml(text));
}

// A parsed request reassembles with the fixed prefix, whatever the request used.
TEST(SoapEnvelope, ReassemblesWithSoapPrefix)
{
    std::unique_ptr<KRASoapEnvelope> envelope(
        KRASoapEnvelope::fromText("<S:Envelope "
                                  "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/"
                                  "\"><S:Body><x/></S:Body></S:Envelope>"));
    ASSERT_NE(nullptr, envelope.get());
    const std::string text = adoptText(envelope->toText());
    // Position 0 means the output starts with the soap-prefixed declaration, even though the
    // request used S.
    EXPECT_EQ(0u,
              text.find("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""));
}

TEST(SoapFault, Soap11Golden)
{
    // Version 1.1 and the Server code give a KRASoapFault11, whose faultcode reads soap:Server;
    // the detail is wrapped in a detail element.
    std::unique_ptr<KRASoapFault> fault(KRASoapFault::createSoapFault(
        SOAP_VERSION_11, KRASoapFault::Server, "KRAgent responded with error"));
    ASSERT_NE(nullptr, fault.get());
    EXPECT_NE(nullptr, dynamic_cast<KRASoapFault11*>(fault.get()));
    fault->setDetail("<error><code>3</code></error>\n");
    const std::string text = adoptText(fault->toText());
    EXPECT_EQ("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "<soap:Body>\n<soap:Fault>\n<faultcode>soap:Server</faultcode>\n"
              "<faultstring>KRAgent responded with error</faultstring>\n"
              "<detail>\n<error><code>3</code></error>\n</detail>\n</soap:Fault>\n"
              "</soap:Body>\n</soap:Envelope>",
              text);
    std::string diagnostics;
    EXPECT_TRUE(isWellFormedXml(text, &diagnostics)) << diagnostics;
}

TEST(SoapFault, Soap12Golden)
{
    // Version 1.2 renames Client to Sender, nests it under Code/Value and the reason under
    // Reason/Text; a header set on the fault appears as in a plain envelope.
    std::unique_ptr<KRASoapFault> fault(KRASoapFault::createSoapFault(
        SOAP_VERSION_12, KRASoapFault::Client, "Wrong packet header"));
    ASSERT_NE(nullptr, fault.get());
    EXPECT_NE(nullptr, dynamic_cast<KRASoapFault12*>(fault.get()));
    fault->setHeader("<packet_header/>\n");
    fault->setDetail("<e/>\n");
    const std::string text = adoptText(fault->toText());
    EXPECT_EQ("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "<soap:Header>\n<packet_header/>\n</soap:Header>\n"
              "<soap:Body>\n<soap:Fault>\n<soap:Code>\n<soap:Value>soap:Sender</soap:Value>\n</"
              "soap:Code>\n"
              "<soap:Reason>\n<soap:Text>Wrong packet header</soap:Text>\n</soap:Reason>\n"
              "<detail>\n<e/>\n</detail>\n</soap:Fault>\n</soap:Body>\n</soap:Envelope>",
              text);
    std::string diagnostics;
    EXPECT_TRUE(isWellFormedXml(text, &diagnostics)) << diagnostics;
}

TEST(SoapFault, EmptyDetailAndUnknownCode)
{
    for (SoapVersion version : {SOAP_VERSION_11, SOAP_VERSION_12}) {
        std::unique_ptr<KRASoapFault> fault(
            KRASoapFault::createSoapFault(version, static_cast<KRASoapFault::Code>(7), "r"));
        ASSERT_NE(nullptr, fault.get());
        const std::string text = adoptText(fault->toText());
        EXPECT_EQ(std::string::npos, text.find("<detail>"));
        // ">soap:</" matches the bare prefix between a start tag and an end tag, whichever
        // version's element holds it.
        EXPECT_NE(std::string::npos, text.find(">soap:</")) << text;
        EXPECT_TRUE(isWellFormedXml(text));
    }
}

TEST(SoapFault, CreateRejectsOtherVersions)
{
    // Only the two known versions give a fault; 3 and 0 both give null.
    EXPECT_EQ(nullptr, KRASoapFault::createSoapFault(static_cast<SoapVersion>(3),
                                                     KRASoapFault::Client, "x"));
    EXPECT_EQ(nullptr, KRASoapFault::createSoapFault(static_cast<SoapVersion>(0),
                                                     KRASoapFault::Client, "x"));
}

TEST(SoapFault, CodeNamesPerVersion)
{
    KRASoapFault11 fault11(KRASoapFault::Client, "");
    KRASoapFault12 fault12(KRASoapFault::Client, "");
    // Each class reports its own version's URI; the constructors take no namespace argument.
    EXPECT_EQ(kSoap11, fault11.getNamespaceURI());
    EXPECT_EQ(kSoap12, fault12.getNamespaceURI());
    const struct {
        int code;
        const char* soap11;
        const char* soap12;
    } names[] = {{0, "VersionMismatch", "VersionMismatch"},
                 {1, "MustUnderstand", "MustUnderstand"},
                 {2, "Client", "Sender"},
                 {3, "Server", "Receiver"},
                 {4, "", ""},
                 {-1, "", ""}};
    for (const auto& n : names) {
        auto code = static_cast<KRASoapFault::Code>(n.code);
        EXPECT_EQ(n.soap11, fault11.faultCodeToString(code)) << n.code;
        EXPECT_EQ(n.soap12, fault12.faultCodeToString(code)) << n.code;
        // The qualified call skips the override: the base names only codes 0 and 1, so 2, 3, 4 and
        // -1 give "" there.
        EXPECT_EQ(n.code < 2 && n.code >= 0 ? n.soap11 : "",
                  fault11.KRASoapFault::faultCodeToString(code));
    }
}

TEST(CaseInsensitiveString, SearchAndCompareIgnoreCaseKeepCharacters)
{
    ci_string text = "<SOAP-ENV:Body>";
    // The search ignores case: "soap-env:" is found at 1, right after '<'.
    EXPECT_EQ(1u, text.find("soap-env:"));
    // Counting from '<' at 0, the 'B' of "Body" sits at 10.
    EXPECT_EQ(10u, text.rfind("BODY"));
    EXPECT_TRUE(text == "<soap-env:body>");
    EXPECT_EQ(0, text.compare("<Soap-Env:BODY>"));
    // Ordering follows the case-folded characters: 'c' before 'd' decides both ways.
    EXPECT_LT(ci_string("abc").compare("ABD"), 0);
    EXPECT_GT(ci_string("abd").compare("ABC"), 0);
    // The stored characters keep their case; toLower and toUpper return changed copies and leave
    // text as it is.
    EXPECT_EQ("<SOAP-ENV:Body>", toStdString(text));
    EXPECT_EQ("<soap-env:body>", toStdString(toLower(text)));
    EXPECT_EQ("<SOAP-ENV:BODY>", toStdString(toUpper(text)));
}

TEST(SrchRepl, CaseInsensitivePatternMatchesCapitals)
{
    // On a ci_string the pattern also matches the capital end tag, and the replacement is put in
    // as written, in lower case.
    ci_string text = "<packet_header a=\"1\"></PACKET_HEADER>";
    srch_repl(text, "packet_header", "packet");
    EXPECT_EQ("<packet a=\"1\"></packet>", toStdString(text));
}

TEST(SrchRepl, ReplacementHoldingThePatternIsNotReplacedAgain)
{
    // The search goes on after each inserted replacement, so "<packet_header", which holds the
    // pattern, is not replaced again.
    ci_string ci = "<packet><packet>";
    srch_repl(ci, "<packet", "<packet_header");
    EXPECT_EQ("<packet_header><packet_header>", toStdString(ci));

    // On std::string the same holds; the end tag is left alone because its '<' is followed by '/'.
    std::string plain = "<packet></PACKET><packet>";
    srch_repl(plain, "<packet", "<packet_header");
    EXPECT_EQ("<packet_header></PACKET><packet_header>", plain);
}

TEST(SrchRepl, EmptyPatternLeavesTextAlone)
{
    std::string plain = "abc";
    // An empty pattern leaves the text as it is instead of inserting x anywhere.
    srch_repl(plain, "", "x");
    EXPECT_EQ("abc", plain);
}

} // namespace
