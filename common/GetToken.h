// Cuts a text into tokens separated by a set of delimiter characters, in a copy
// of its own or in place in the caller's buffer.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT getToken {
public:
    // Copies the text; the copy is freed with the object.
    getToken(const char* text, const char* delimiters, int emptyTokens = 0);
    // Cuts the caller's writable text in place by writing NULs into it.
    getToken(char* text, const char* delimiters, int emptyTokens = 0);
    ~getToken();
    getToken(const getToken&) = delete;
    getToken& operator=(const getToken&) = delete;

    // The token after skipping n tokens (0: the next one); NULL when exhausted.
    char* get(int n = 0);
    // An empty token when the cursor stands on a delimiter; NULL otherwise.
    char* isnext();

private:
    int m_owns;
    char* m_buffer;
    char* m_cursor;
    const char* m_delimiters;
    int m_emptyTokens;
};
