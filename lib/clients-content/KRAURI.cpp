#include "lib/clients-content/KRAURI.h"

namespace {

const char kSeparator[] = "://";
// A one-letter type would take drive letters of local paths for names.
const size_t kMinTypeLength = 2;

} // namespace

bool KRAURI::isValid()
{
    return !m_type.empty();
}

void KRAURI::setUri(const std::string& text)
{
    m_type.clear();
    m_path.clear();
    size_t at = text.find(kSeparator);
    if (at == std::string::npos || at < kMinTypeLength)
        return;
    m_type = text.substr(0, at);
    m_path = text.substr(at + sizeof(kSeparator) - 1);
}

std::string KRAURI::getUri()
{
    // The base rule, whatever a derived class counts as valid.
    if (m_type.empty())
        return std::string();
    return m_type + kSeparator + m_path;
}
