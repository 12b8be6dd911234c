// Every absolute path and tool of the host that the client library uses,
// kept in one place; tests point the tool paths at fakes through
// lib/internal/TestSeams.h.
#pragma once

#include <string>

namespace kralib_paths {

// The platform's container control tool, which runs a program inside a VE.
const std::string& krctlPath();

// The agent's console program, run inside VE 1 by the control tool.
const std::string& kraconPath();

} // namespace kralib_paths
