// The system layer's test switches under everything: the kernel-call table
// a test installs and the forked-child path of confined opens. Tests put in
// a recording kernel (see tests/sys/support/FakeKernel.h) and take the path
// of kernels without openat2.
//
// A switch set by library code would take the agent's device calls or its
// confinement out of their real form: the header stops the build unless the
// includer defines KRA_TEST_SEAMS, which only the test support library (and
// so the test programs), the fuzz targets, the VE file benchmark and the
// sources that own a switch define.
//
// For the project's own libraries only: exported so that the test programs
// link, never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "sys/internal/TestSeams.h is a test seam: only tests and fuzz targets include it"
#endif

#include "common/Compiler.h"
#include "sys/internal/KernelCalls.h"

// Installs table (null: the real one again); the table must outlive its
// use. Forgets the cached device descriptor (closing the real one) and the
// chosen resource-counter call.
void setKernelCalls(const KRAKernelCalls* table);

namespace krasys_confined {

// Every open takes the forked-child path, as without openat2.
extern KRA_EXPORT bool forceFallback;

} // namespace krasys_confined
