/*
 * Cuts a text into tokens with strtok_r, either in a heap copy the object frees or in place in the
 * caller's buffer; the cursor only moves forward, so each get consumes the tokens it passes.
 */
#include "common/GetToken.h"

#include <cstdlib>
#include <cstring>

getToken::getToken(const char* text, const char* delimiters, int emptyTokens)
    : m_owns(1), m_buffer(strdup(text)), m_cursor(m_buffer), m_delimiters(delimiters),
      m_emptyTokens(emptyTokens)
{}

getToken::getToken(char* text, const char* delimiters, int emptyTokens)
    : m_owns(0), m_buffer(text), m_cursor(text), m_delimiters(delimiters),
      m_emptyTokens(emptyTokens)
{}

getToken::~getToken()
{
    if (m_owns)
        free(m_buffer);
}

char* getToken::isnext()
{
    if (!m_cursor || *m_cursor == '\0' || !strchr(m_delimiters, *m_cursor))
        return nullptr;
    char* empty = m_cursor;
    *m_cursor++ = '\0';
    return empty;
}

char* getToken::get(int n)
{
    if (!m_buffer)
        return nullptr;
    char* token = nullptr;
    for (int taken = 0; taken <= n; ++taken) {
        // With empty tokens on, "a,,b" gives a, an empty token, then b: strtok_r leaves the cursor
        // on the second comma, which isnext cuts off.
        token = m_emptyTokens ? isnext() : nullptr;
        if (token)
            continue;
        if (!m_cursor)
            return nullptr;
        token = strtok_r(m_cursor, m_delimiters, &m_cursor);
        if (!token)
            return nullptr;
    }
    return token;
}
