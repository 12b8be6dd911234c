// The binary cursor's typed reads: a node's value as text, number, time, base64 or XML.
#include "msg/KRABinaryIterator.h"

#include "common/Base64.h"
#include "common/Conversions.h"
#include "common/internal/CLocale.h"
#include "msg/internal/BinaryIteratorNames.h"
#include "msg/internal/BinaryPacket.h"
#include "msg/internal/WholeNumber.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// ---- Typed reads ---------------------------------------------------------------------

template <class Reader>
int KRABinaryIterator::readChild(int id, Reader read)
{
    // The child is reached through seek(id). Id 0 means the current element, so there is nothing
    // to climb back from and the cursor stays where it was. The reader's return code is passed on
    // only after the cursor is back at its parent.
    if (seek(id) != 0)
        return -1;
    int rc = read(static_cast<const char*>(currentNode()));
    if (id != 0)
        seekUp();
    return rc;
}

template <class Reader>
int KRABinaryIterator::readPath(const std::string& path, Reader read)
{
    int id;
    // A path that routeOf resolves to one id is read as a child by id. A name it cannot resolve
    // fails before the cursor moves. Every other path is walked step by step.
    kramsg_detail::PathRoute route = kramsg_detail::routeOf(path, &id);
    if (route == kramsg_detail::PathRoute::ById)
        return readChild(id, read);
    if (route == kramsg_detail::PathRoute::UnknownName)
        return -1;
    // restorePath runs whether the walk or the read failed, so a by-path read always leaves the
    // cursor where it found it.
    savePath();
    int rc = seekPathUnrestored(path);
    // After the walk the target is the current node, so readChild(0) reads it without seeking
    // again.
    if (rc == 0)
        rc = readChild(0, read);
    restorePath();
    return rc;
}

namespace {

// Text of a raw, string, time or embedded-XML node ("" for length 0).
const char* nodeText(const char* node)
{
    // A length-0 node yields the empty literal rather than its payload. Text payloads end in a NUL
    // that the length counts.
    return BinaryNode::length(node) ? BinaryNode::payload(node) : "";
}

bool isTextNode(int type)
{
    return type == BinaryNode::Raw || type == BinaryNode::String;
}

// The leading decimal number as strtol reads it, saturated to the int range
// as on the 32-bit platform the protocol comes from.
int textToInt(const char* text)
{
    // For example, "3000000000" gives INT_MAX, "-5abc" gives -5, and text with no leading digits
    // gives 0, which counts as a successful read.
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

bool textToLongLong(const char* text, long long* out)
{
    char* end;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    // The read fails only when no digits were read. Trailing text is ignored, and an out-of-range
    // number stores strtoll's clamped LLONG_MAX or LLONG_MIN.
    if (end == text)
        return false;
    *out = value;
    return true;
}

bool textToDouble(const char* text, double* out)
{
    char* end;
    double value = kracommon_locale::readDouble(text, &end);
    // The read fails only when no number starts the text; anything after the number is ignored.
    if (end == text)
        return false;
    *out = value;
    return true;
}

struct StringReader {
    std::string* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        // Numbers are formatted as text. A String node of length 0 fails, while a Raw node of
        // length 0 gives "". Time, XML, Binary and container nodes fail.
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw: out->assign(nodeText(node)); return 0;
        case BinaryNode::String:
            if (length == 0)
                return -1;
            out->assign(BinaryNode::payload(node));
            return 0;
        case BinaryNode::Int32:
            *out = intToStr(BinaryNode::read32(BinaryNode::payload(node)));
            return 0;
        case BinaryNode::Int64: {
            long long value;
            memcpy(&value, BinaryNode::payload(node), 8);
            *out = longlongToStr(value);
            return 0;
        }
        case BinaryNode::Double: {
            double value;
            memcpy(&value, BinaryNode::payload(node), 8);
            *out = doubleToStr(value);
            return 0;
        }
        default: return -1;
        }
    }
};

struct IntReader {
    int* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        // Int64 and Double nodes fail here rather than being narrowed. Text goes through
        // textToInt, so "abc" reads successfully as 0.
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            *out = textToInt(BinaryNode::payload(node));
        else if (type == BinaryNode::Int32)
            *out = BinaryNode::read32(BinaryNode::payload(node));
        else
            return -1;
        return 0;
    }
};

struct LongLongReader {
    long long* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            return textToLongLong(BinaryNode::payload(node), out) ? 0 : -1;
        // Int32 widens to long long, Int64 is copied as stored, and Double fails.
        if (type == BinaryNode::Int32)
            *out = BinaryNode::read32(BinaryNode::payload(node));
        else if (type == BinaryNode::Int64)
            memcpy(out, BinaryNode::payload(node), 8);
        else
            return -1;
        return 0;
    }
};

// What getValue of a text would give, read as a whole integer: a stored
// double prints with a fraction ("%lf") and never reads as one.
struct WholeReader {
    long long* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        // Only a text node's whole string is checked, through wholeLongLong, which gives the
        // return code. Stored integers are taken as they are, and Double nodes fail.
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw:
        case BinaryNode::String: {
            if (length == 0)
                return -1;
            const char* text = BinaryNode::payload(node);
            return kramsg_detail::wholeLongLong(text, text + strlen(text), out);
        }
        case BinaryNode::Int32: *out = BinaryNode::read32(BinaryNode::payload(node)); return 0;
        case BinaryNode::Int64: memcpy(out, BinaryNode::payload(node), 8); return 0;
        default: return -1;
        }
    }
};

struct DoubleReader {
    double* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        if (BinaryNode::length(node) == 0)
            return -1;
        if (isTextNode(type))
            return textToDouble(BinaryNode::payload(node), out) ? 0 : -1;
        // Neither integer type converts to double here; only Double nodes and text succeed.
        if (type != BinaryNode::Double)
            return -1;
        memcpy(out, BinaryNode::payload(node), 8);
        return 0;
    }
};

struct TimeReader {
    long* out;
    int operator()(const char* node) const
    {
        int type = BinaryNode::type(node);
        // Time nodes hold text, just as Raw and String nodes do, so all three are parsed by
        // str2time. A result of -1 counts as failure and leaves *out unchanged.
        if (BinaryNode::length(node) == 0 || !(isTextNode(type) || type == BinaryNode::Time))
            return -1;
        long seconds = str2time(BinaryNode::payload(node));
        if (seconds == -1)
            return -1;
        *out = seconds;
        return 0;
    }
};

struct Base64Reader {
    std::string* out;
    int operator()(const char* node) const
    {
        int length = BinaryNode::length(node);
        switch (BinaryNode::type(node)) {
        case BinaryNode::Raw:
            // A Raw node holds base64 text; length - 1 leaves out the NUL the length counts. A Raw
            // node of length 0 decodes to an empty result.
            if (length == 0) {
                out->clear();
                return 0;
            }
            return Base64::decode(BinaryNode::payload(node), length - 1, out);
        case BinaryNode::Binary:
            // A Binary node holds the decoded bytes themselves, written with a trailing NUL. A
            // node of length 5 therefore gives 4 bytes, and length 0 fails.
            if (length == 0)
                return -1;
            out->assign(BinaryNode::payload(node), size_t(length - 1));
            return 0;
        default: return -1;
        }
    }
};

struct XMLReader {
    std::string* out;
    int operator()(const char* node) const
    {
        // Only nodes of the XML type qualify. The payload is copied up to its NUL.
        if (BinaryNode::type(node) != BinaryNode::XML || BinaryNode::length(node) == 0)
            return -1;
        out->assign(BinaryNode::payload(node));
        return 0;
    }
};

struct AttrReader {
    std::string* out;
    int operator()(const char* node) const
    {
        // Unlike StringReader, an empty String node gives "" here and numeric nodes fail. Only
        // text nodes are accepted.
        if (!isTextNode(BinaryNode::type(node)))
            return -1;
        out->assign(nodeText(node));
        return 0;
    }
};

} // namespace

int KRABinaryIterator::getValue(std::string* out, int id)
{
    return readChild(id, StringReader{out});
}
int KRABinaryIterator::getValue(int* out, int id)
{
    return readChild(id, IntReader{out});
}
int KRABinaryIterator::getValueLongLong(long long* out, int id)
{
    return readChild(id, LongLongReader{out});
}
int KRABinaryIterator::getValueWholeLongLong(long long* out, int id)
{
    return readChild(id, WholeReader{out});
}
int KRABinaryIterator::getValueDouble(double* out, int id)
{
    return readChild(id, DoubleReader{out});
}
int KRABinaryIterator::getValueTime(long* out, int id)
{
    return readChild(id, TimeReader{out});
}
int KRABinaryIterator::getValueBase64(std::string* out, int id)
{
    return readChild(id, Base64Reader{out});
}
int KRABinaryIterator::getValueXML(std::string* out, int id)
{
    return readChild(id, XMLReader{out});
}
int KRABinaryIterator::getAttr(std::string* out, int id)
{
    return readChild(id, AttrReader{out});
}
// The numeric and time attribute reads reuse the value readers unchanged; only the text form uses
// its own reader.
int KRABinaryIterator::getAttr(int* out, int id)
{
    return getValue(out, id);
}
int KRABinaryIterator::getAttrTime(long* out, int id)
{
    return getValueTime(out, id);
}

// Each by-path read pairs readPath with the same reader its by-id form uses, so a path and an id
// reaching the same node give the same result.
int KRABinaryIterator::getValue(std::string* out, const std::string& path)
{
    return readPath(path, StringReader{out});
}
int KRABinaryIterator::getValue(int* out, const std::string& path)
{
    return readPath(path, IntReader{out});
}
int KRABinaryIterator::getValueLongLong(long long* out, const std::string& path)
{
    return readPath(path, LongLongReader{out});
}
int KRABinaryIterator::getValueDouble(double* out, const std::string& path)
{
    return readPath(path, DoubleReader{out});
}
int KRABinaryIterator::getValueTime(long* out, const std::string& path)
{
    return readPath(path, TimeReader{out});
}
int KRABinaryIterator::getValueBase64(std::string* out, const std::string& path)
{
    // Base64 by path follows the same rules: Raw text is decoded and Binary bytes are copied.
    return readPath(path, Base64Reader{out});
}
