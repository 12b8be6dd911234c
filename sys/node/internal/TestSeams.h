// The node log walk's test switch: a call between two block reads, where a
// test cuts the log as a copy-and-truncate rotation would.
//
// The header stops the build unless the includer defines KRA_TEST_SEAMS,
// which only the test support library (and so the test programs), the fuzz
// targets and the block reader that owns the switch define.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "sys/node/internal/TestSeams.h is a test seam: only tests and fuzz targets include it"
#endif

#include "common/Compiler.h"

namespace krasys_node {

// Called between two block reads of a walk with the log's descriptor (by the
// thread that reads them, when a long log is read in pieces side by side);
// tests cut the log there. Null in production.
extern KRA_EXPORT void (*afterLogBlock)(int fd);

} // namespace krasys_node
