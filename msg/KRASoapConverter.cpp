// SOAP requests to protocol messages and replies back to SOAP envelopes. The
// request text is searched by its markers as case-insensitive strings; the
// operation element itself is handed to the message's own text parser.

#include "msg/KRASoapConverter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/internal/VersionText.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/SoapMarkup.h"

// Namespace URIs are identifiers only: these names are never resolved.
const char* const kKRAWsdlHostUpTo30002 = "ws-classic.kragent.local";
const char* const kKRAWsdlHost = "ws.kragent.local";

namespace {

const size_t npos = ci_string::npos;

const char* const kWsdlPath = "/webservices/kra/";
const int kLastClassicVersion = 30002;

const char* const kVersionMismatch = "Version mismatch";
const char* const kWrongPacketHeader = "Wrong packet header";
const char* const kHeaderNotConverted = "Soap header cannot be converted to KRAgent message";
const char* const kNoOperation = "No KRAgent operation was specified";
const char* const kBodyNotParsed = "Cannot parse soap message body";
const char* const kNoTargetOperator = "No KRAgent target operator was specified";
const char* const kBodyNotConverted = "Soap message body cannot be converted to KRAgent message";
const char* const kNoOperationName = "Cannot get original operation name from KRAgent message";
const char* const kUnsupportedVersion = "Unsupported soap version";
const char* const kRespondedWithError = "KRAgent responded with error";

std::string wsdlBase(const char* host)
{
    return std::string("http://") + host + kWsdlPath;
}

// An XML name without colon (ASCII letters, digits, "_", "-", "."; no digit,
// "-" or "." first): the only names that may stand as element names in the
// SOAP text we print.
template <class Str>
bool isNCName(const Str& name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

// The leading decimal integer of text as atoi reads it, kept within int.
int leadingInt(const std::string& text)
{
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// A writable NUL-terminated copy for the message parser, which edits in place.
std::string parserCopy(const ci_string& text)
{
    return toStdString(text);
}

// Appends the qualified text of the cursor's element; false when nothing was printed.
bool appendPrinted(KRAMessage* message, KRAMessageIterator* cursor, const std::string& base,
                   std::string* out)
{
    char* text = message->toText(cursor, true, base);
    if (!text)
        return false;
    *out += text;
    free(text);
    return true;
}

// Appends the printed "error" children of the cursor's element; true when
// there was one. The cursor ends on the last of them.
bool appendErrors(KRAMessage* message, KRAMessageIterator* cursor, const std::string& base,
                  std::string* out)
{
    if (cursor->seek("error") != 0)
        return false;
    do {
        appendPrinted(message, cursor, base, out);
    } while (cursor->nextSibling("error") == 0);
    return true;
}

// Renames the printed root "packet" to "packet_header" in the base's protocol
// namespace. Only the root's own tags are renamed, so elements such as
// "packets" inside a cookie keep their names.
void renameRootToPacketHeader(std::string* header, const std::string& base)
{
    static const std::string start = "<packet";
    if (header->compare(0, start.size(), start) != 0 || header->size() == start.size())
        return;
    char next = (*header)[start.size()];
    if (next != ' ' && next != '>' && next != '/')
        return;
    header->replace(0, start.size(), "<packet_header xmlns=\"" + base + "protocol\"");
    size_t end = header->rfind("</packet>");
    if (end != std::string::npos)
        header->replace(end, 9, "</packet_header>");
}

} // namespace

KRASoapConvertContext::KRASoapConvertContext() : m_version(SOAP_VERSION_11), m_fault(nullptr)
{}

KRASoapConvertContext::~KRASoapConvertContext()
{
    delete m_fault;
}

void KRASoapConvertContext::init()
{
    m_version = SOAP_VERSION_11;
    setFault(nullptr);
    m_message.clear();
}

void KRASoapConvertContext::setFault(KRASoapFault* fault)
{
    if (fault != m_fault)
        delete m_fault;
    m_fault = fault;
}

KRASoapConverter::KRASoapConverter() : m_context(new KRASoapConvertContext)
{}

KRASoapConverter::~KRASoapConverter()
{
    delete m_context;
}

int KRASoapConverter::fail(KRASoapFault::Code code, const char* text)
{
    return failFor(m_context->getSoapVersion(), code, text);
}

int KRASoapConverter::failFor(SoapVersion version, KRASoapFault::Code code, const char* text)
{
    KRASoapFault* fault = KRASoapFault::createSoapFault(version, code, text);
    if (!fault)
        fault = KRASoapFault::createSoapFault(SOAP_VERSION_11, KRASoapFault::Client,
                                              kUnsupportedVersion);
    m_context->setFault(fault);
    return -1;
}

int KRASoapConverter::soapToKramsg(const char* text, KRAMessage* message)
{
    m_context->init();
    m_context->setMessage(text ? ci_string(text) : ci_string());

    std::unique_ptr<KRASoapEnvelope> envelope(KRASoapEnvelope::fromText(text));
    if (!envelope)
        return fail(KRASoapFault::VersionMismatch, kVersionMismatch);
    auto version = SoapVersionMap.find(envelope->getNamespaceURI());
    if (version == SoapVersionMap.end())
        return fail(KRASoapFault::VersionMismatch, kVersionMismatch);
    m_context->setSoapVersion(version->second);

    const std::string& header = envelope->getHeader();
    if (convertHeader(header.empty() ? nullptr : header.c_str(), message) != 0)
        return -1;
    if (convertBody(envelope->getBody().c_str(), message) != 0)
        return -1;
    return 0;
}

int KRASoapConverter::convertHeader(const char* header, KRAMessage* message)
{
    if (!header) {
        message->create("packet");
        return 0;
    }
    const ci_string text(header);
    size_t start = text.find("<packet_header");
    if (start == npos) {
        message->create("packet");
        return 0;
    }

    const ci_string endTag = "/packet_header>";
    size_t end = text.find(endTag, start);
    if (end != npos) {
        end += endTag.size();
    } else if ((end = text.find("/>", start)) != npos) {
        end += 2;
    } else {
        return fail(KRASoapFault::Client, kWrongPacketHeader);
    }

    ci_string packet = text.substr(start, end - start);
    srch_repl(packet, "packet_header", "packet");
    removeNamespaces(packet);
    if (packet.size() >= 2 && packet.compare(packet.size() - 2, 2, "/>") == 0)
        packet.replace(packet.size() - 2, 2, "></packet>");
    size_t close = packet.rfind("</packet>");
    if (close == npos)
        return fail(KRASoapFault::Client, kWrongPacketHeader);
    packet.insert(close, "<cookie></cookie>");

    std::string parsed = parserCopy(packet);
    if (message->fromText(&parsed[0], nullptr) < 0)
        return fail(KRASoapFault::Client, kHeaderNotConverted);
    return 0;
}

namespace {

// What the body's operation names, read from it step by step. Each step
// returns the text of its fault, or null when it found what it reads.
struct BodyOperation {
    ci_string element;     // from its "<" to the body's end tag
    size_t blank = npos;   // the element's first blank
    ci_string prefix;      // of its qualified name; empty without one
    std::string name;      // its local name, lower case
    ci_string uri;         // of the namespace that binds the prefix
    std::string target;    // the operator: the URI's last segment, lower case
    ci_string versionText; // the segment before it; empty without one
};

// The operation element: the first "<" behind the body's own, passing over
// comments and other "<!" markup.
const char* cutOperation(const ci_string& body, BodyOperation* operation)
{
    size_t open = body.find('<', 1);
    while (open != npos && open + 1 < body.size() && body[open + 1] == '!')
        open = body.find('<', open + 1);
    if (open == npos || open + 1 >= body.size())
        return kNoOperation;
    size_t bodyEnd = body.rfind("</");
    if (bodyEnd == npos)
        return kBodyNotParsed;
    if (bodyEnd < open)
        return kNoOperation;
    operation->element = body.substr(open, bodyEnd - open);
    return nullptr;
}

// Its qualified name ends at the first blank or at the tag's end; the "/" of
// an empty-element tag is no part of it.
const char* readOperationName(BodyOperation* operation)
{
    const ci_string& element = operation->element;
    size_t tagEnd = element.find('>');
    if (tagEnd == npos)
        return kNoOperation;
    size_t blank = operation->blank = element.find(' ');
    size_t nameEnd = (blank != npos && blank < tagEnd) ? blank : tagEnd;
    if (nameEnd == tagEnd && nameEnd > 1 && element[nameEnd - 1] == '/')
        --nameEnd;
    const ci_string qualified = element.substr(1, nameEnd - 1);
    if (qualified.empty())
        return kNoOperation;
    size_t colon = qualified.find(':');
    operation->prefix = colon == npos ? ci_string() : qualified.substr(0, colon);
    const ci_string localName = colon == npos ? qualified : qualified.substr(colon + 1);
    // The name comes back as an element name in the response: only XML names pass.
    if (!isNCName(localName))
        return kNoOperation;
    operation->name = toStdString(toLower(localName));
    return nullptr;
}

// The namespace declaration that binds the operation's prefix: the first
// one of that whole name anywhere in the request, or for no prefix the
// default declaration on the operation's own start tag. Its value is the URI.
const char* findOperatorURI(const KRASoapConvertContext& context, BodyOperation* operation)
{
    const ci_string& element = operation->element;
    const ci_string& prefix = operation->prefix;
    ci_string declaration;
    if (!prefix.empty()) {
        const ci_string request = context.getMessage();
        size_t found = kramsg_soap::findNamespaceDeclaration(request, prefix, 0);
        if (found == npos)
            return kNoTargetOperator;
        declaration = request.substr(found);
    } else {
        size_t blank = operation->blank;
        size_t startTagEnd = blank == npos ? npos : element.find('>', blank);
        if (startTagEnd == npos)
            return kNoOperation;
        size_t hit = kramsg_soap::findDefaultDeclaration(element, blank);
        if (hit == npos || hit >= startTagEnd)
            return kNoTargetOperator;
        declaration = element.substr(hit, startTagEnd + 1 - hit);
    }
    size_t nameLength = prefix.empty() ? 5 : 6 + prefix.size();
    size_t openQuote, closeQuote;
    if (!kramsg_soap::declarationValue(declaration, 0, nameLength, &openQuote, &closeQuote))
        return kNoTargetOperator;
    operation->uri = declaration.substr(openQuote + 1, closeQuote - openQuote - 1);
    return nullptr;
}

// ".../<version>/<operator>": the last segment names the operator.
const char* splitOperatorURI(BodyOperation* operation)
{
    const ci_string& uri = operation->uri;
    size_t slash = uri.rfind('/');
    if (slash == npos)
        return kNoTargetOperator;
    operation->target = toStdString(toLower(uri.substr(slash + 1)));
    size_t previous = slash > 0 ? uri.rfind('/', slash - 1) : npos;
    operation->versionText =
        previous == npos ? ci_string() : uri.substr(previous + 1, slash - previous - 1);
    return nullptr;
}

// The operator becomes the message's target (none for "system"), the
// operation's name its cookie, the element without its namespaces its data,
// and the URI's version its version.
const char* fillMessage(KRAMessage* message, BodyOperation* operation)
{
    KRASoapConverter::removeNamespaces(operation->element);

    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return kBodyNotConverted;
    const std::string& target = operation->target;
    if (toCiString(target) != "system") {
        cursor->newChild("target", "");
        cursor->putValue(target, "");
        cursor->seekUp();
    }
    if (cursor->seek("cookie") != 0)
        cursor->newChild("cookie", "");
    cursor->putValue(operation->name, "");
    cursor->seekUp();
    cursor->newChild("data", "");
    cursor->newChild(target, "");
    std::string parsed = parserCopy(operation->element);
    if (cursor->fromTextToChild(&parsed[0]) < 0)
        return kBodyNotConverted;

    const ci_string& versionText = operation->versionText;
    if (!versionText.empty())
        message->setVersion(foldVersionText(versionText.data(), versionText.size()));
    return nullptr;
}

} // namespace

int KRASoapConverter::convertBody(const char* body, KRAMessage* message)
{
    BodyOperation operation;
    const char* fault = cutOperation(ci_string(body ? body : ""), &operation);
    if (!fault)
        fault = readOperationName(&operation);
    if (!fault)
        fault = findOperatorURI(*m_context, &operation);
    if (!fault)
        fault = splitOperatorURI(&operation);
    if (!fault)
        fault = fillMessage(message, &operation);
    return fault ? fail(KRASoapFault::Client, fault) : 0;
}

namespace {

// The web-service URI base of the reply's protocol version: the number
// between the first and the last dot of its session name, or without a
// session its version field; the base without a version when neither is there.
std::string replyBase(KRAMessage* reply)
{
    std::string base = wsdlBase(kKRAWsdlHost);
    std::string session;
    int packetVersion = 0;
    if (reply->getSession(&session) == 0 && !session.empty()) {
        size_t first = session.find('.');
        size_t last = session.rfind('.');
        if (first != std::string::npos && last > first)
            base = KRASoapConverter::getKRAWsdlURI(
                leadingInt(session.substr(first + 1, last - first - 1)));
    } else if (reply->getVersion(&packetVersion) == 0) {
        base = KRASoapConverter::getKRAWsdlURI(packetVersion);
    }
    return base;
}

// Errors stand directly under data or under its operator element: true when
// there are some, printed into body. The cursor starts on data.
bool appendDataErrors(KRAMessage* reply, KRAMessageIterator* cursor, const std::string& base,
                      std::string* body)
{
    if (appendErrors(reply, cursor, base, body))
        return true;
    return cursor->firstChild() == 0 && appendErrors(reply, cursor, base, body);
}

// The cookie names the response element, so it must be an XML name.
bool readCookie(KRAMessageIterator* cursor, std::string* cookie)
{
    cursor->seekRoot();
    return cursor->getValue(cookie, "cookie") == 0 && isNCName(*cookie);
}

// The response element, named for the cookie and in the operator's
// namespace, holding what the operator element holds.
void appendResponse(KRAMessage* reply, KRAMessageIterator* cursor, bool hasData,
                    const std::string& cookie, const std::string& base, std::string* body)
{
    *body += "<" + cookie + "Response";
    if (hasData) {
        cursor->seek("data");
        cursor->firstChild();
        const std::string operatorName = cursor->curName();
        *body += operatorName.empty() ? ">\n" : " xmlns=\"" + base + operatorName + "\">\n";
        if (!(operatorName == "system" && cursor->seekPresence("configuration") == 0))
            cursor->firstChild();
        do {
            appendPrinted(reply, cursor, base, body);
        } while (cursor->nextSibling() == 0);
    } else {
        *body += ">\n";
    }
    *body += "</" + cookie + "Response>\n";
}

// The packet without its payload becomes the SOAP header.
std::string soapHeader(KRAMessage* reply, KRAMessageIterator* cursor, bool hasData,
                       const std::string& base)
{
    cursor->seekRoot();
    if (hasData && cursor->seek("data") == 0)
        cursor->deleteFromChild();
    cursor->seekRoot();
    std::string header;
    appendPrinted(reply, cursor, base, &header);
    renameRootToPacketHeader(&header, base);
    return header;
}

} // namespace

int KRASoapConverter::kramsgToSoap(KRAMessage* reply, SoapVersion version,
                                   KRASoapEnvelope*& envelope)
{
    envelope = nullptr;
    m_context->init();
    const std::string base = replyBase(reply);

    KRAMessageIteratorPtr cursor(reply->newIterator());
    if (!cursor)
        return failFor(version, KRASoapFault::Client, kNoOperationName);
    std::string body;
    cursor->seekRoot();
    const bool hasData = cursor->seek("data") == 0;
    const bool errorReply = hasData && appendDataErrors(reply, cursor.get(), base, &body);
    std::string cookie;
    if (!readCookie(cursor.get(), &cookie))
        return failFor(version, KRASoapFault::Client, kNoOperationName);
    if (!errorReply)
        appendResponse(reply, cursor.get(), hasData, cookie, base, &body);
    const std::string header = soapHeader(reply, cursor.get(), hasData, base);
    return wrapReply(version, errorReply, header, body, envelope);
}

int KRASoapConverter::wrapReply(SoapVersion version, bool errorReply, const std::string& header,
                                const std::string& body, KRASoapEnvelope*& envelope)
{
    if (errorReply) {
        KRASoapFault* fault =
            KRASoapFault::createSoapFault(version, KRASoapFault::Server, kRespondedWithError);
        if (!fault)
            return failFor(SOAP_VERSION_11, KRASoapFault::Client, kUnsupportedVersion);
        fault->setHeader(header);
        fault->setDetail(body);
        envelope = fault;
        return 0;
    }
    const std::string uri = getSoapURIByVersion(version);
    if (uri.empty())
        return failFor(SOAP_VERSION_11, KRASoapFault::Client, kUnsupportedVersion);
    KRASoapEnvelope* result = new (std::nothrow) KRASoapEnvelope(uri);
    if (!result)
        return failFor(version, KRASoapFault::Server, kRespondedWithError);
    result->setHeader(header);
    result->setBody(body);
    envelope = result;
    return 0;
}

std::string KRASoapConverter::getKRAWsdlURI(int version)
{
    char text[40];
    snprintf(text, sizeof text, "%d.%d.%d", version / 10000, (version / 100) % 100, version % 100);
    return wsdlBase(version > kLastClassicVersion ? kKRAWsdlHost : kKRAWsdlHostUpTo30002) + text +
           "/";
}

std::string KRASoapConverter::getSoapURIByVersion(SoapVersion version)
{
    for (const auto& row : SoapVersionMap) {
        if (row.second == version)
            return row.first;
    }
    return "";
}

void KRASoapConverter::removeNamespaces(ci_string& text)
{
    size_t pos = 0;
    while ((pos = text.find(" xmlns", pos)) != npos) {
        size_t open = text.find('"', pos);
        if (open == npos) {
            text.erase(pos, 6);
            continue;
        }
        size_t close = text.find('"', open + 1);
        text.erase(pos, close == npos ? npos : close + 1 - pos);
    }
}
