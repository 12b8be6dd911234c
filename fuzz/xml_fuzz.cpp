// Fuzz target of the XML message form: received bytes through init, the header
// a router reads before the payload is parsed, completion, and copy on write.
// The header must read the same before and after completion and as in a
// message parsed whole; decode of the untouched message must give the bytes.
#include "XMLTestSupport.h"

#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace xmltest;

namespace {

void quiet(void*, const char*, ...)
{}

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xmlSetGenericErrorFunc(nullptr, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // Exactly the given bytes, without a NUL after them.
    std::vector<char> bytes(data, data + size);
    std::vector<char> again = bytes;
    int length = static_cast<int>(size);
    size_t textLength = size ? strnlen(bytes.data(), size) : 0;

    Message deferred(new KRAXML);
    int initResult = deferred->init(bytes.data(), length);
    Message whole(new KRAXML);
    int wholeResult = whole->encode(again.data(), length);
    check(wholeResult != 0 || initResult == 0);
    if (initResult != 0)
        return 0;

    HeaderView before = headerOf(deferred.get());
    int decodedLength = 0;
    std::string text = decoded(deferred.get(), &decodedLength);
    check(text == std::string(bytes.data(), textLength));
    check(decodedLength == static_cast<int>(textLength) + 1);

    Message copy(deferred->copy());
    int completeResult = xmlOf(deferred)->completeInit();
    check((completeResult == 0) == (wholeResult == 0));
    if (completeResult != 0)
        return 0;
    check(before == headerOf(deferred.get()));
    check(before == headerOf(whole.get()));

    // A change through the copy leaves the original as received.
    Cursor it = cursorOf(copy.get());
    check(it->putValue("a&b<c", "/data/fuzz") == 0);
    std::string value;
    check(it->getValue(&value, "/data/fuzz") == 0 && value == "a&b<c");
    check(decoded(deferred.get()) == text);
    return 0;
}
