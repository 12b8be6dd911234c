/*
 * Loads and stores a raw key as one record of two NUL-ended texts: the name first, then the value
 * right after it.
 */
#include "lib/vemodel/KRARawValue.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRARawValue::encode(const void* raw)
{
    int64_t length = 0;
    name = textAt(raw, 0, &length);
    // If the value cannot be read, the name is dropped too, so the item is either whole or absent.
    value = name == nullptr ? nullptr : textAt(raw, static_cast<uint32_t>(length + 1));
    if (value == nullptr)
        name = nullptr;
}

int KRARawValue::decode(KRAVMBuf* buf) const
{
    if (name == nullptr || value == nullptr)
        return -1;
    // Each length counts its NUL, so name "ab" and value "c" need a 5-byte record.
    size_t lengthName = std::strlen(name) + 1;
    size_t lengthValue = std::strlen(value) + 1;
    return storeRecord(buf, lengthName + lengthValue, [&](uint8_t* p) {
        std::memcpy(p, name, lengthName);
        std::memcpy(p + lengthName, value, lengthValue);
    });
}
