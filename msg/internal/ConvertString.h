// Character conversions of the text printer: a pair of conversions from and to
// the characters the text is written in, and the encoding name it declares.
#pragma once

// The identity conversion of one character type. It names no encoding, so
// text written with it carries no XML declaration.
template <class Char>
class CharToChar {
public:
    CharToChar() = default;

    const char* name() const { return nullptr; }
    Char operator()(Char c) const { return c; }
};

// Conversions from and to the text's characters; the text's encoding name
// (for an XML declaration) is the first conversion's name, or null.
template <class From, class To>
class ConvertString {
public:
    ConvertString(const From& from, const To& to) : m_from(from), m_to(to) {}

    const char* name() const { return m_from.name(); }

private:
    From m_from;
    To m_to;
};
