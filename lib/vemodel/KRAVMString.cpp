/*
 * Converts a text between its loaded form, a pointer into the stored record, and a new record
 * holding the text with its NUL.
 */
#include "lib/vemodel/KRAVMString.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRAVMString::encode(const void* raw)
{
    m_text = textAt(raw, 0);
}

int KRAVMString::decode(KRAVMBuf* buf) const
{
    if (m_text == nullptr)
        return -1;
    size_t size = std::strlen(m_text) + 1;
    return storeRecord(buf, size, [&](uint8_t* p) { std::memcpy(p, m_text, size); });
}

bool KRAVMString::operator==(const KRATOffsetItem& other) const
{
    const auto* text = dynamic_cast<const KRAVMString*>(&other);
    return text != nullptr && sameText(m_text, text->m_text);
}
