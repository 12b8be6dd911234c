// Dictionary numbers of the element names the haul operators pass to the
// haul records' readers and writers, which take numbers.
#pragma once

#include <string>

namespace kraopcommon_names {

// The element's number; 0 for a name the dictionary lacks.
int elementId(const std::string& name);

} // namespace kraopcommon_names
