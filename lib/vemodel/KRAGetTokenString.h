// Cuts a text into tokens separated by runs of delimiter characters.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

// Runs of delimiters never give empty tokens.
class KRA_EXPORT KRAGetTokenString {
public:
    KRAGetTokenString(const std::string& text, const std::string& delimiters)
        : m_position(0), m_text(text), m_delimiters(delimiters)
    {}

    // The next token, 0; -1 once none is left.
    int get(std::string& token);
    bool isValid() const { return m_position != -1; }
    void invalidate() { m_position = -1; }

private:
    int64_t m_position;
    std::string m_text;
    std::string m_delimiters;
};
