/*
 * Yields one token per call, each search resuming at the delimiter that ended the previous token.
 */
#include "lib/vemodel/KRAGetTokenString.h"

int KRAGetTokenString::get(std::string& token)
{
    if (m_position == -1)
        return -1;
    size_t start = m_text.find_first_not_of(m_delimiters, size_t(m_position));
    if (start == std::string::npos) {
        m_position = -1;
        return -1;
    }
    size_t end = m_text.find_first_of(m_delimiters, start);
    token = m_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A token that runs to the end of the text ends the walk, so the next call returns -1 at once.
    m_position = end == std::string::npos ? -1 : int64_t(end);
    return 0;
}
