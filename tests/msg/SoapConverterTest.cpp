// SOAP requests converted into messages and replies converted back into
// envelopes and faults; every text produced must be well-formed XML.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRASoapConverter.h"
#include "msg/SoapXmlCheck.h"

using soaptest::adoptText;
using soaptest::isWellFormedXml;

namespace {

// Base URI for version 4.0.0. An operator name appended to it, such as "vem", forms the namespace
// of that operator.
const std::string kBase40 = "http://ws.kragent.local/webservices/kra/4.0.0/";

// A request envelope of the given SOAP version around header and body content.
std::string request(const std::string& body, const std::string& header = "", int soap = 1,
                    const std::string& envelopeAttributes = "")
{
    // soap 1 picks the SOAP 1.1 envelope namespace, and any other value picks SOAP 1.2.
    std::string uri = soap == 1 ? "http://schemas.xmlsoap.org/soap/envelope/"
                                : "http://www.w3.org/2003/05/soap-envelope";
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope xmlns:soap=\"" +
                       uri + "\"" + envelopeAttributes + ">\n";
    // With empty header text, the Header element is left out entirely.
    if (!header.empty())
        text += "<soap:Header>" + header + "</soap:Header>\n";
    return text + "<soap:Body>" + body + "</soap:Body>\n</soap:Envelope>";
}

// A message of the default form that ends with the test.
struct SoapMessage {
    SoapMessage() : msg(KRAMsgFactory::createNew()) {}
    // The text is taken by value, so fromText is given a writable char* into this copy.
    explicit SoapMessage(std::string text) : msg(KRAMsgFactory::createNew())
    {
        EXPECT_EQ(0, msg->fromText(&text[0], nullptr)) << text;
    }
    KRAMessage* operator->() const { return msg.get(); }
    KRAMessage* get() const { return msg.get(); }

    std::string value(const std::string& path) const
    {
        // Lookup failure becomes "<missing>", like textAt in the model tests.
        KRAMessageIteratorPtr cursor(msg->newIterator());
        std::string out;
        return cursor->getValue(&out, path) == 0 ? out : "<missing>";
    }
    bool has(const std::string& path) const
    {
        KRAMessageIteratorPtr cursor(msg->newIterator());
        return cursor->seekPresence(path) == 0;
    }
    // Names of the child elements of the element at path, in order; header
    // attributes and embedded XML have no name and count only in childCount.
    std::vector<std::string> children(const std::string& path = "",
                                      size_t* childCount = nullptr) const
    {
        KRAMessageIteratorPtr cursor(msg->newIterator());
        std::vector<std::string> names;
        size_t count = 0;
        // An empty path lists the root's children. A failed seek, or an element with no children,
        // gives an empty list and a count of 0.
        if ((path.empty() || cursor->seek(path) == 0) && cursor->firstChild() == 0) {
            do {
                ++count;
                if (!cursor->curName().empty())
                    names.push_back(cursor->curName());
            } while (cursor->nextSibling() == 0);
        }
        if (childCount)
            *childCount = count;
        return names;
    }
    int version() const
    {
        // -1 stays when the message has no version, which tests use to check that a conversion did
        // not set one.
        int v = -1;
        msg->getVersion(&v);
        return v;
    }
    std::string text() const { return adoptText(msg->toText(nullptr, false, "")); }

    auto_destroy<KRAMessage> msg;
};

using Names = std::vector<std::string>;

// The fault a failed conversion left, as code name and reason.
std::string faultOf(const KRASoapConverter& converter)
{
    KRASoapFault* fault = converter.getFault();
    if (!fault)
        return "<none>";
    return fault->faultCodeToString(fault->getCode()) + ": " + fault->getReason();
}

void expectWellFormed(KRASoapEnvelope* envelope)
{
    ASSERT_NE(nullptr, envelope);
    // The envelope's whole serialized text must parse as XML; the parser's diagnostics are printed
    // on failure.
    const std::string text = adoptText(envelope->toText());
    std::string diagnostics;
    EXPECT_TRUE(isWellFormedXml(text, &diagnostics)) << text << "\n" << diagnostics;
}

// --- From SOAP to a message -------------------------------------------------

TEST(SoapToKramsg, OperationWithPrefixDeclaredOnTheEnvelope)
{
    KRASoapConverter converter;
    SoapMessage msg;
    const std::string text =
        request("<!-- first a comment --><ns1:GET_Info><veid>101</veid></ns1:GET_Info>", "", 1,
                " xmlns:ns10=\"" + kBase40 + "hwm\" xmlns:ns1=\"" +
                    "http://ws.kragent.local/webservices/kra/4.0.0/VEM\"");
    // Two prefixes are declared on the Envelope. ns10 comes first, so finding ns1 must not match
    // the longer prefix. The upper-case operator "VEM" becomes target "vem", the cookie is the
    // operation name in lower case, and 4.0.0 becomes 40000.
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ(SOAP_VERSION_11, converter.getSoapVersion());
    EXPECT_EQ(nullptr, converter.getFault());
    EXPECT_EQ((Names{"target", "cookie", "data"}), msg.children());
    EXPECT_EQ("vem", msg.value("target"));
    EXPECT_EQ("get_info", msg.value("cookie"));
    EXPECT_EQ(40000, msg.version());
    // GET_Info is no dictionary name: it stays as the operation's own text under data/vem.
    size_t count = 0;
    // data/vem has one child without a name: the operation kept as embedded XML text.
    EXPECT_EQ(Names{}, msg.children("data/vem", &count));
    EXPECT_EQ(1u, count);
    EXPECT_NE(std::string::npos, msg.text().find("<ns1:GET_Info><veid>101</veid></ns1:GET_Info>"));
}

// The "/" of an empty-element tag without attributes ends the name.
TEST(SoapToKramsg, EmptyOperationElementWithoutAttributes)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // With no attributes, the "/" of "<m:list/>" ends the name, so the operation is "list" and not
    // "list/".
    const std::string text = request("<m:list/>", "", 1, " xmlns:m=\"" + kBase40 + "vem\"");
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ("list", msg.value("cookie"));
    EXPECT_TRUE(msg.has("data/vem/list"));
}

TEST(SoapToKramsg, DefaultNamespaceOnTheOperationSkipsPrefixedDeclarations)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // The prefixed declaration with another URI is skipped, and the default xmlns supplies the
    // operator. Passing 2 builds a SOAP 1.2 envelope.
    const std::string text = request("\n  <get_info xmlns:other=\"urn:x/9.9.9/hwm\" xmlns=\"" +
                                         kBase40 + "vem\"><veid>7</veid></get_info>\n",
                                     "", 2);
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ(SOAP_VERSION_12, converter.getSoapVersion());
    EXPECT_EQ("vem", msg.value("target"));
    EXPECT_EQ("7", msg.value("data/vem/get_info/veid"));
}

TEST(SoapToKramsg, SystemOperatorGetsNoTarget)
{
    KRASoapConverter converter;
    SoapMessage msg;
    const std::string text = request(
        "<s:get_version "
        "xmlns:s=\"http://ws.kragent.local/webservices/kra/3.0.3/system\"></s:get_version>");
    // The system operator puts no target element in the message; 3.0.3 becomes 30003, and the
    // operation sits under data/system.
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ((Names{"cookie", "data"}), msg.children());
    EXPECT_TRUE(msg.has("data/system/get_version"));
    EXPECT_EQ(30003, msg.version());
}

TEST(SoapToKramsg, OperatorOutsideTheDictionaryPutsTheOperationUnderData)
{
    KRASoapConverter converter;
    SoapMessage msg;
    const std::string text = request("<m:get_info xmlns:m=\"urn:kra/nosuchop\"/>");
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ("nosuchop", msg.value("target"));
    EXPECT_EQ("get_info", msg.value("cookie"));
    EXPECT_TRUE(msg.has("data/get_info"));
    EXPECT_EQ(-1, msg.version()); // one "/": the version is not touched
}

TEST(SoapToKramsg, VersionSegmentWithoutDigitsGivesZero)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // A version segment with no digits sets the version to 0 rather than leaving it unset.
    const std::string text = request("<m:get_info xmlns:m=\"http://h/webservices/kra/abc/vem\"/>");
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ(0, msg.version());
}

// Digit runs beyond the int range saturate, as the binary and XML forms read
// their version attribute, instead of wrapping into a negative version.
TEST(SoapToKramsg, HugeVersionSegmentSaturates)
{
    // Three overflowing segments: INT_MAX+1, twenty digits, and an eleven-digit last part. Each
    // must give INT_MAX.
    for (const char* segment : {"2147483648", "99999999999999999999", "4.0.99999999999"}) {
        KRASoapConverter converter;
        SoapMessage msg;
        const std::string text = request(
            std::string("<m:get_info xmlns:m=\"http://h/webservices/kra/") + segment + "/vem\"/>");
        ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
        EXPECT_EQ(INT_MAX, msg.version()) << segment;
        // INT_MAX 2147483647 is written as v/10000, (v/100)%100 and v%100, giving "214748.36.47".
        EXPECT_NE(std::string::npos, msg.text().find("version=\"214748.36.47\"")) << msg.text();
    }
}

TEST(SoapToKramsg, PacketHeaderBecomesThePacketWithItsAuth)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // The end tag is upper-case but still closes packet_header. Its attributes become the id and
    // priority.
    const std::string header =
        "<packet_header xmlns=\"" + kBase40 +
        "protocol\" id=\"1c4t2\" priority=\"2\"><origin>webcp</origin>"
        "<session>s.40000.1</session><auth><veid>101</veid></auth></PACKET_HEADER>";
    const std::string text = request("<m:get_info xmlns:m=\"" + kBase40 + "vem\"/>", header);
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    // The header's children come first, and cookie then precedes target. Without a packet header,
    // target comes before cookie.
    EXPECT_EQ((Names{"origin", "session", "auth", "cookie", "target", "data"}), msg.children());
    std::string id;
    EXPECT_EQ(0, msg->getID(&id));
    EXPECT_EQ("1c4t2", id);
    EXPECT_EQ("101", msg.value("auth/veid"));
    EXPECT_EQ("get_info", msg.value("cookie"));
    EXPECT_EQ(40000, msg.version());
}

TEST(SoapToKramsg, SelfClosingPacketHeaderKeepsItsAttributes)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // convertHeader alone: a self-closing packet_header keeps its id attribute, and the cookie
    // stays empty because no body was converted.
    ASSERT_EQ(
        0, converter.convertHeader(
               "<soap:Header><packet_header xmlns=\"urn:p\" id=\"9\"/></soap:Header>", msg.get()));
    std::string id;
    EXPECT_EQ(0, msg->getID(&id));
    EXPECT_EQ("9", id);
    EXPECT_EQ("", msg.value("cookie"));

    const std::string text =
        request("<m:list xmlns:m=\"" + kBase40 + "vem\"/>", "<packet_header priority=\"3\"/>");
    // Converting into the same message again replaces its content, so only the new request's
    // elements are listed.
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ((Names{"cookie", "target", "data"}), msg.children());
    EXPECT_EQ("list", msg.value("cookie"));
}

TEST(SoapToKramsg, HeaderWithoutPacketHeaderGivesAnEmptyPacket)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // A header that holds no packet_header is no error, and the message comes out as if there were
    // no header.
    const std::string text = request("<m:list xmlns:m=\"" + kBase40 + "vem\"/>", "<other/>");
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), msg.get())) << faultOf(converter);
    EXPECT_EQ((Names{"target", "cookie", "data"}), msg.children());
}

// Requests that fail, with the fault each leaves behind.
struct FailingRequest {
    // Row label used as the test's name. The fault is the expected faultOf text.
    const char* name;
    std::string text;
    std::string fault;
};

// gtest prints a parameter through this overload, so a failure shows only the row's name and not
// the whole request.
void PrintTo(const FailingRequest& r, std::ostream* os)
{
    *os << r.name;
}

class SoapToKramsgFailure : public ::testing::TestWithParam<FailingRequest> {};

TEST_P(SoapToKramsgFailure, LeavesTheFault)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // Each row must fail with -1 and leave its fault, and the fault itself must serialize as
    // well-formed XML.
    EXPECT_EQ(-1, converter.soapToKramsg(GetParam().text.c_str(), msg.get()));
    EXPECT_EQ(GetParam().fault, faultOf(converter));
    expectWellFormed(converter.getFault());
}

// Declares the prefix m for the vem operator of 4.0.0, for use inside an operation tag.
const std::string kVem = "xmlns:m=\"" + kBase40 + "vem\"";

// The rows fall into four groups. A missing or foreign envelope gives VersionMismatch. A bad
// packet header gives a Client fault. A missing or invalid operation name gives "No KRAgent
// operation". A prefix that is undeclared, declared only as a longer prefix, single-quoted or
// without "/" gives "No KRAgent target operator". SOAP 1.2 reports Sender where 1.1 reports
// Client.
INSTANTIATE_TEST_SUITE_P(
    Table, SoapToKramsgFailure,
    ::testing::Values(
        FailingRequest{"NoEnvelope", "<a/>", "VersionMismatch: Version mismatch"},
        FailingRequest{"UnknownEnvelopeNamespace",
                       "<s:Envelope xmlns:s=\"urn:other\"><s:Body><x/></s:Body></s:Envelope>",
                       "VersionMismatch: Version mismatch"},
        FailingRequest{"PacketHeaderWithoutEnd",
                       request("<m:a " + kVem + "/>", "<packet_header id=\"1\">"),
                       "Client: Wrong packet header"},
        FailingRequest{
            "PacketHeaderRejected",
            request("<m:a " + kVem + "/>", "<packet_header bogus=\"1\"></packet_header>"),
            "Client: Soap header cannot be converted to KRAgent message"},
        FailingRequest{"EmptyBody", request(""), "Client: No KRAgent operation was specified"},
        FailingRequest{"OnlyAComment", request("<!-- nothing -->"),
                       "Client: No KRAgent operation was specified"},
        FailingRequest{"EmptyLocalName", request("<m: " + kVem + "/>"),
                       "Client: No KRAgent operation was specified"},
        FailingRequest{"NameNotAnXmlName", request("<m:a&amp;b " + kVem + "/>"),
                       "Client: No KRAgent operation was specified"},
        FailingRequest{"NameStartsWithDigit", request("<m:1a " + kVem + "/>"),
                       "Client: No KRAgent operation was specified"},
        FailingRequest{"Soap12UsesSender", request("<m:a\"b " + kVem + "/>", "", 2),
                       "Sender: No KRAgent operation was specified"},
        FailingRequest{"NoDeclaration", request("<m:get_info/>"),
                       "Client: No KRAgent target operator was specified"},
        FailingRequest{"LongerPrefixOnly",
                       request("<m:get_info/>", "", 1, " xmlns:mm=\"" + kBase40 + "vem\""),
                       "Client: No KRAgent target operator was specified"},
        FailingRequest{"SingleQuotes", request("<m:get_info xmlns:m='" + kBase40 + "vem'/>"),
                       "Client: No KRAgent target operator was specified"},
        FailingRequest{"DefaultSingleQuotes",
                       request("<get_info xmlns='" + kBase40 + "vem'></get_info>"),
                       "Client: No KRAgent target operator was specified"},
        FailingRequest{"UriWithoutSlash", request("<m:get_info xmlns:m=\"urn:vem\"/>"),
                       "Client: No KRAgent target operator was specified"},
        FailingRequest{"DefaultWithoutAttributes", request("<get_info></get_info>"),
                       "Client: No KRAgent operation was specified"},
        FailingRequest{"OperationAttributeRejected",
                       request("<m:get_info " + kVem + " bogus=\"1\"></m:get_info>"),
                       "Client: Soap message body cannot be converted to KRAgent message"}),
    [](const ::testing::TestParamInfo<FailingRequest>& row) {
        // Each instance is named after its row.
        return std::string(row.param.name);
    });

TEST(SoapToKramsg, BodyWithoutEndTag)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // An unterminated body given straight to convertBody fails with a parse fault.
    EXPECT_EQ(-1, converter.convertBody("<b><x>", msg.get()));
    EXPECT_EQ("Client: Cannot parse soap message body", faultOf(converter));
}

TEST(SoapToKramsg, EachConversionStartsAfresh)
{
    KRASoapConverter converter;
    SoapMessage msg;
    // A failed SOAP 1.2 conversion, then a successful 1.1 one with the same converter: the fault
    // is cleared, and the version reflects the new request.
    EXPECT_EQ(-1, converter.soapToKramsg(request("", "", 2).c_str(), msg.get()));
    EXPECT_NE(nullptr, converter.getFault());
    EXPECT_EQ(0, converter.soapToKramsg(request("<m:list " + kVem + "/>").c_str(), msg.get()));
    EXPECT_EQ(nullptr, converter.getFault());
    EXPECT_EQ(SOAP_VERSION_11, converter.getSoapVersion());
}

TEST(SoapConverter, RemoveNamespaces)
{
    // Prefixed and upper-case XMLNS attributes go, other attributes stay, and a bare xmlns goes
    // too. An unclosed quote drops the rest of the text including ">". Repeated declarations all
    // go.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a xmlns:ns1=\"u1\" id=\"1\" XMLNS=\"u2\">", "<a id=\"1\">"},
        {"<a xmlns>", "<a>"},
        {"<a xmlns=\"open>", "<a"},
        {"<a xmlns=\"x\" xmlns=\"y\"/>", "<a/>"},
    };
    for (const auto& c : cases) {
        ci_string text = c.in;
        KRASoapConverter::removeNamespaces(text);
        EXPECT_EQ(c.out, toStdString(text)) << c.in;
    }
}

TEST(SoapConverter, UriBaseAndSoapNamespaces)
{
    // Versions up to 3.0.2 use kKRAWsdlHostUpTo30002, later ones kKRAWsdlHost, and 40000 gives
    // kBase40.
    EXPECT_EQ(std::string("http://") + kKRAWsdlHostUpTo30002 + "/webservices/kra/3.0.2/",
              KRASoapConverter::getKRAWsdlURI(30002));
    EXPECT_EQ(std::string("http://") + kKRAWsdlHost + "/webservices/kra/3.0.3/",
              KRASoapConverter::getKRAWsdlURI(30003));
    EXPECT_EQ(kBase40, KRASoapConverter::getKRAWsdlURI(40000));
    EXPECT_NE(std::string(kKRAWsdlHost), kKRAWsdlHostUpTo30002);
    EXPECT_EQ("http://schemas.xmlsoap.org/soap/envelope/",
              KRASoapConverter::getSoapURIByVersion(SOAP_VERSION_11));
    EXPECT_EQ("http://www.w3.org/2003/05/soap-envelope",
              KRASoapConverter::getSoapURIByVersion(SOAP_VERSION_12));
    // An unknown SOAP version gives an empty URI.
    EXPECT_EQ("", KRASoapConverter::getSoapURIByVersion(static_cast<SoapVersion>(3)));
}

// --- From a reply to SOAP ---------------------------------------------------

struct Converted {
    // -2 marks a result not yet set, since the calls checked here return 0 or -1.
    int result = -2;
    std::unique_ptr<KRASoapEnvelope> envelope;
};

Converted toSoap(KRASoapConverter& converter, const SoapMessage& reply,
                 SoapVersion version = SOAP_VERSION_11)
{
    Converted c;
    // The envelope pointer is passed in and out. The sentinel shows whether kramsgToSoap always
    // overwrites it, and only a non-sentinel result is owned by Converted.
    KRASoapEnvelope sentinel("unset");
    KRASoapEnvelope* envelope = &sentinel;
    c.result = converter.kramsgToSoap(reply.get(), version, envelope);
    EXPECT_NE(&sentinel, envelope);
    if (envelope != &sentinel)
        c.envelope.reset(envelope);
    return c;
}

TEST(KramsgToSoap, SuccessfulReplyNamesResponseAndHeaderNamespaces)
{
    KRASoapConverter converter;
    SoapMessage reply(
        "<packet version=\"40000\" id=\"1c4t2\"><origin>vem</origin><target>webcp</target>"
        "<cookie>get_info</cookie><data><vem><ve_info><veid>101</veid></ve_info>"
        "<veid>102</veid></vem></data></packet>");
    Converted c = toSoap(converter, reply);
    ASSERT_EQ(0, c.result) << faultOf(converter);
    ASSERT_NE(nullptr, c.envelope.get());
    EXPECT_EQ(nullptr, dynamic_cast<KRASoapFault*>(c.envelope.get()));
    // The body starts with the cookie plus "Response". Its namespace is the version's base
    // followed by the operator element under data.
    EXPECT_EQ(0u, c.envelope->getBody().find("<get_infoResponse xmlns=\"" + kBase40 + "vem\">\n"));
    EXPECT_EQ(std::string::npos,
              c.envelope->getBody().find("<vem")); // only the operator's children
    EXPECT_NE(std::string::npos, c.envelope->getBody().find("<veid>102</veid>"));
    EXPECT_EQ(0u, c.envelope->getHeader().find("<packet_header xmlns=\"" + kBase40 + "protocol\""));
    EXPECT_NE(std::string::npos, c.envelope->getHeader().find("</packet_header>"));
    // The conversion removes data from the reply and keeps the other elements, which form the
    // header.
    EXPECT_FALSE(reply.has("data"));
    EXPECT_TRUE(reply.has("origin"));
    expectWellFormed(c.envelope.get());
}

TEST(KramsgToSoap, SessionVersionChoosesTheBase)
{
    KRASoapConverter converter;
    SoapMessage reply("<packet version=\"40000\"><session>web.30002.7</session><cookie>list</cookie>"
                  "<data><vem><ok/></vem></data></packet>");
    Converted c = toSoap(converter, reply, SOAP_VERSION_12);
    ASSERT_EQ(0, c.result);
    // The session's middle part, 30002, chooses the base URI over the packet version 40000.
    const std::string base = KRASoapConverter::getKRAWsdlURI(30002);
    EXPECT_EQ(0u, c.envelope->getBody().find("<listResponse xmlns=\"" + base +
                                             "vem\">\n<ok/>\n</listResponse>\n"))
        << c.envelope->getBody();
    EXPECT_EQ("http://www.w3.org/2003/05/soap-envelope", c.envelope->getNamespaceURI());
    expectWellFormed(c.envelope.get());
}

TEST(KramsgToSoap, ErrorsBecomeAReceiverFault)
{
    // An error element directly under data and errors under an operator element both become a
    // fault; the detail starts with the first error.
    for (const char* data :
         {"<error><code>3</code><message>no such VE</message></error>",
          "<vem><error><code>3</code><message>no such VE</message></error><error><code>4</code>"
          "</error></vem>"}) {
        KRASoapConverter converter;
        SoapMessage reply(std::string("<packet><origin>vem</origin><cookie>get_info</cookie><data>") +
                      data + "</data></packet>");
        Converted c = toSoap(converter, reply, SOAP_VERSION_12);
        ASSERT_EQ(0, c.result) << data;
        EXPECT_EQ(nullptr, converter.getFault());
        auto* fault = dynamic_cast<KRASoapFault12*>(c.envelope.get());
        ASSERT_NE(nullptr, fault);
        // Server is written as soap:Receiver in a SOAP 1.2 fault.
        EXPECT_EQ(KRASoapFault::Server, fault->getCode());
        EXPECT_EQ("KRAgent responded with error", fault->getReason());
        EXPECT_EQ(0u, fault->getDetail().find("<error>\n<code>3</code>\n"));
        EXPECT_EQ(0u, fault->getHeader().find("<packet_header xmlns="));
        EXPECT_FALSE(reply.has("data"));
        expectWellFormed(fault);
        const std::string text = adoptText(fault->toText());
        EXPECT_NE(std::string::npos, text.find("<soap:Value>soap:Receiver</soap:Value>"));
    }
}

TEST(KramsgToSoap, MissingOrEmptyCookieFailsAndKeepsData)
{
    // No cookie, an empty cookie and a cookie with a space all fail before data is removed, unlike
    // the unsupported version at 1145.
    for (const char* cookie : {"", "<cookie></cookie>", "<cookie>a b</cookie>"}) {
        KRASoapConverter converter;
        SoapMessage reply(std::string("<packet>") + cookie +
                      "<data><error><code>1</code></error></data></packet>");
        Converted c = toSoap(converter, reply);
        EXPECT_EQ(-1, c.result) << cookie;
        EXPECT_EQ(nullptr, c.envelope.get());
        EXPECT_EQ("Client: Cannot get original operation name from KRAgent message",
                  faultOf(converter));
        EXPECT_TRUE(reply.has("data"));
        expectWellFormed(converter.getFault());
    }
}

TEST(KramsgToSoap, UnsupportedVersionFailsAfterRemovingData)
{
    KRASoapConverter converter;
    SoapMessage reply("<packet><cookie>list</cookie><data><vem><ok/></vem></data></packet>");
    // Version 3 fails only after data is gone. The fault falls back to the SOAP 1.1 namespace.
    Converted c = toSoap(converter, reply, static_cast<SoapVersion>(3));
    EXPECT_EQ(-1, c.result);
    EXPECT_EQ(nullptr, c.envelope.get());
    EXPECT_EQ("Client: Unsupported soap version", faultOf(converter));
    EXPECT_EQ("http://schemas.xmlsoap.org/soap/envelope/", converter.getFault()->getNamespaceURI());
    EXPECT_FALSE(reply.has("data"));
}

TEST(KramsgToSoap, ResponseShapes)
{
    // Three reply shapes map to the body: a system reply with configuration, an operator with no
    // children, and empty data.
    const struct {
        const char* data;
        const char* response;
    } cases[] = {
        // A system reply with configuration keeps its system element.
        {"<system><configuration><ok/></configuration></system>",
         "<xResponse "
         "xmlns=\"BASEsystem\">\n<system>\n<configuration>\n<ok/>\n</configuration>\n</system>\n"
         "</xResponse>\n"},
        // An operator element without children is printed itself.
        {"<vem/>", "<xResponse xmlns=\"BASEvem\">\n<vem/>\n</xResponse>\n"},
        // Empty data answers with the data element itself.
        {"", "<xResponse xmlns=\"BASEdata\">\n<data/>\n</xResponse>\n"},
    };
    for (const auto& c : cases) {
        KRASoapConverter converter;
        SoapMessage reply(std::string("<packet version=\"40000\"><cookie>x</cookie>") +
                      (*c.data ? std::string("<data>") + c.data + "</data>" : "<data/>") +
                      "</packet>");
        Converted converted = toSoap(converter, reply);
        ASSERT_EQ(0, converted.result) << c.data;
        std::string expected = c.response;
        // Replaces the BASE placeholder with the 4.0.0 base URI.
        srch_repl(expected, "BASE", kBase40);
        EXPECT_EQ(expected, converted.envelope->getBody());
        expectWellFormed(converted.envelope.get());
    }
}

TEST(KramsgToSoap, ReplyWithoutDataKeepsEveryElement)
{
    KRASoapConverter converter;
    // Without data, the response is empty and has no namespace, and the reply keeps all its
    // elements.
    SoapMessage reply("<packet><origin>vem</origin><cookie>list</cookie></packet>");
    Converted c = toSoap(converter, reply);
    ASSERT_EQ(0, c.result);
    EXPECT_EQ("<listResponse>\n</listResponse>\n", c.envelope->getBody());
    EXPECT_EQ((Names{"origin", "cookie"}), reply.children());
    expectWellFormed(c.envelope.get());
}

// Only the root's tags are renamed: a "packets" element in the cookie stays.
TEST(KramsgToSoap, HeaderRenamesOnlyTheRoot)
{
    KRASoapConverter converter;
    SoapMessage reply(
        "<packet><dst><target>webcp</target><packets>1</packets></dst><cookie>list</cookie>"
        "<data><vem><ok/></vem></data></packet>");
    Converted c = toSoap(converter, reply);
    ASSERT_EQ(0, c.result);
    // Renaming packet to packet_header leaves the element named packets in the header intact.
    EXPECT_NE(std::string::npos, c.envelope->getHeader().find("<packets>1</packets>"));
    expectWellFormed(c.envelope.get());
}

// A request converted, answered and converted back.
TEST(SoapRoundTrip, RequestToReplyEnvelope)
{
    KRASoapConverter converter;
    SoapMessage request_msg;
    const std::string text =
        request("<m:get_info " + kVem + "><veid>101</veid></m:get_info>",
                "<packet_header id=\"7\"><origin>webcp</origin></packet_header>", 2);
    ASSERT_EQ(0, converter.soapToKramsg(text.c_str(), request_msg.get())) << faultOf(converter);
    SoapMessage reply;
    reply.msg.reset(request_msg->genReply("vem"));
    ASSERT_NE(nullptr, reply.get());
    KRAMessageIteratorPtr cursor(reply->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    ASSERT_EQ(0, cursor->newChild("vem", ""));
    // Markup characters in a value must come out escaped in the response body.
    ASSERT_EQ(0, cursor->putValue("a&b<c>", "hostname"));
    // The cursor is released before the conversion rewrites the reply, so no iterator is held on
    // it meanwhile.
    cursor.reset();
    // The reply is answered in the SOAP version its request arrived in, which here is 1.2.
    Converted c = toSoap(converter, reply, converter.getSoapVersion());
    ASSERT_EQ(0, c.result) << faultOf(converter);
    EXPECT_EQ(0u, c.envelope->getBody().find("<get_infoResponse xmlns=\"" + kBase40 + "vem\">\n"));
    EXPECT_NE(std::string::npos,
              c.envelope->getBody().find("<hostname>a&amp;b&lt;c&gt;</hostname>"));
    expectWellFormed(c.envelope.get());
}

} // namespace
