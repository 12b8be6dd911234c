// Well-formedness check of SOAP text produced in the tests: the text is handed
// to xmllint, which parses it with libxml2 (namespaces included).
#pragma once

#include <string>

namespace soaptest {

// True when xmllint accepts text as a well-formed, namespace-correct document;
// its diagnostics, if any, go to *diagnostics.
bool isWellFormedXml(const std::string& text, std::string* diagnostics = nullptr);

// Takes a malloc block of text (may be NULL), frees it and returns its text.
std::string adoptText(char* text);

} // namespace soaptest
