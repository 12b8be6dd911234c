// Marker searches shared by the SOAP envelope parser and the SOAP converter:
// namespace declarations found by their whole name and their quoted values.
#pragma once

#include <cstddef>

#include "common/Compiler.h"
#include "msg/CaseInsensitiveString.h"

namespace kramsg_soap {

// Position of the first declaration "xmlns:" + prefix at or after from whose
// name ends there (optional blanks, then "="), so that "xmlns:soapenc" is not
// taken for "xmlns:soap"; npos when there is none.
KRA_HIDDEN size_t findNamespaceDeclaration(const ci_string& text, const ci_string& prefix,
                                           size_t from);

// Position of the first default declaration "xmlns" (blanks, then "=") at or
// after from; prefixed ones ("xmlns:p") and longer names are passed over.
KRA_HIDDEN size_t findDefaultDeclaration(const ci_string& text, size_t from);

// The double-quoted value of the declaration at declaration: "=", optional
// blanks and a double quote must follow its name. Sets the positions of the two
// quotes and returns true, or false when the value is missing or not
// double-quoted.
KRA_HIDDEN bool declarationValue(const ci_string& text, size_t declaration, size_t nameLength,
                                 size_t* openQuote, size_t* closeQuote);

} // namespace kramsg_soap
