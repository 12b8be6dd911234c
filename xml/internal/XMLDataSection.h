// Finds the payload section ("<data>...</data>" under the root) of a received
// XML message, so the header and routing elements can be parsed without it.
#pragma once

#include <cstddef>

struct XMLDataSection {
    size_t begin; // offset of the '<' of "<data>"
    size_t end;   // offset just past the '>' of its end tag
};

// Locates the first "<data>" element that is a direct child of the root in
// the first length bytes of text (never reads further). It answers true only
// when cutting that element out leaves the rest exactly as a full parse would
// see it: the text holds no comment, CDATA section, document type or
// processing instruction after an optional leading XML declaration, the
// declared encoding (if any) keeps ASCII bytes as they are, and the element
// and its matching end tag are found by following every tag of the text.
// False means: parse the whole text.
bool findDataSection(const char* text, size_t length, XMLDataSection* section);
