// Fuzz target of the check of the text the XML form carries: for any bytes,
// the check agrees with a plain reference decoder of UTF-8 and of XML's
// characters, down to the offset and character of the first fault. Text it
// accepts goes in as a value, an attribute value and (when a name) an element
// name, and the printed message, parsed again, gives back the same bytes
// (carriage returns too: libxml2 writes them as character references). Text
// it refuses changes nothing. libxml2 never reports an error on the way.
#include "FuzzSupport.h"
#include "XMLTestSupport.h"

#include "xml/internal/XMLTextCheck.h"
#include "xml/internal/XMLTree.h"

#include <libxml/xmlerror.h>

#include <cstdint>
#include <string>

using namespace xmltest;

namespace {

int libxml2Errors = 0;

void countError(void*, const char*, ...)
{
    ++libxml2Errors;
}

// The first fault as the definitions read: one sequence at a time, its length
// from the lead byte, then the value checked against the shortest form, the
// surrogates, the last code point and the XML characters.
struct Reference {
    bool carried = true;
    size_t offset = 0;
    long character = -1;
};

bool isXMLChar(long c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

Reference referenceCheck(const std::string& text)
{
    Reference result;
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = 0;
        long value = 0, shortest = 0;
        if (lead < 0x80) {
            length = 1, value = lead, shortest = 0;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, value = lead & 0x1f, shortest = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, value = lead & 0x0f, shortest = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, value = lead & 0x07, shortest = 0x10000;
        }
        bool wellFormed = length > 0 && text.size() - at >= length;
        for (size_t i = 1; wellFormed && i < length; ++i) {
            unsigned char next = static_cast<unsigned char>(text[at + i]);
            wellFormed = (next & 0xc0) == 0x80;
            value = (value << 6) | (next & 0x3f);
        }
        wellFormed = wellFormed && value >= shortest && value <= 0x10ffff &&
                     !(value >= 0xd800 && value <= 0xdfff);
        if (!wellFormed || !isXMLChar(value)) {
            result.carried = false;
            result.offset = at;
            result.character = wellFormed ? value : -1;
            return result;
        }
        at += length;
    }
    return result;
}

void checkCarried(const std::string& text)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    kfuzz::check(it->putValue(text, "v") == 0, "carried value refused");
    kfuzz::check(it->putAttr(text, "v/a") == 0, "carried attribute refused");
    Message back(received(decoded(m.get())));
    kfuzz::check(back.get() != nullptr, "printed message does not parse");
    Cursor b = cursorOf(back.get());
    std::string value, attr;
    kfuzz::check(b->getValue(&value, "v") == 0 && value == text, "value changed on its way");
    kfuzz::check(b->getAttr(&attr, "v/a") == 0 && attr == text, "attribute changed on its way");
    // The element printed alone (the cursor stands on it).
    Message part(received(childText(it.get())));
    kfuzz::check(part.get() != nullptr, "printed element does not parse");
    kfuzz::check(cursorOf(part.get())->getValue(&value, "") == 0 && value == text,
                 "value changed in the printed element");
}

void checkRefused(const std::string& text)
{
    Message m(newPacket());
    Cursor it = cursorOf(m.get());
    std::string before = decoded(m.get());
    kfuzz::check(it->putValue(text, "v") == -1, "refused value taken");
    kfuzz::check(it->putAttr(text, "a") == -1, "refused attribute taken");
    kfuzz::check(decoded(m.get()) == before, "refused text changed the message");
}

// A name goes in as the root element's and comes back from the printed text.
void checkName(const std::string& text)
{
    Message m(new KRAXML);
    kfuzz::check(m->create(text.c_str()) == 0, "valid name refused");
    Message back(received(decoded(m.get())));
    kfuzz::check(back.get() != nullptr && cursorOf(back.get())->curName() == text,
                 "name changed on its way");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xmlSetGenericErrorFunc(nullptr, countError);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    kraxml_tree::TextFault fault;
    bool carried = kraxml_tree::isXMLText(text, &fault);
    Reference reference = referenceCheck(text);
    kfuzz::check(carried == reference.carried, "check and reference disagree");
    if (!carried) {
        kfuzz::check(fault.offset == reference.offset, "fault at another offset");
        kfuzz::check(fault.character == reference.character, "fault of another character");
        kfuzz::check(fault.byte == data[fault.offset], "fault names another byte");
    }
    kfuzz::check(kraxml_tree::isXMLText(kraxml_tree::shownText(text)), "shown text not carried");

    if (carried)
        checkCarried(text);
    else
        checkRefused(text);
    if (kraxml_tree::isValidName(text)) {
        kfuzz::check(carried, "name that is no text");
        checkName(text);
    }
    kfuzz::check(libxml2Errors == 0, "libxml2 reported an error");
    return 0;
}
