// The network classes file of the platform's accounting scripts: class
// lines "<class> <address>/<prefix>", each with the comment line the agent
// wrote before it. Read leniently (what the scripts ignore is skipped),
// written only from ranges that read back the same.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"
#include "sys/node/KRM.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace krasys_netclasses {

// The ranges of the file's text, in file order.
KRA_EXPORT std::vector<HWRange> readRanges(std::istream& in);
// Each range as its comment line (when it has one), its class line and an
// empty line; false when the stream failed.
KRA_EXPORT bool writeRanges(std::ostream& out, const std::vector<HWRange>& ranges);
// Whether the range writes as exactly the lines that read back as it: an
// address of 1 to 15 digits and dots, a comment without a line end.
KRA_EXPORT bool isWritable(const HWRange& range);

} // namespace krasys_netclasses
