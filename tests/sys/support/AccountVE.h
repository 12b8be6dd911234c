// The account files of a VE of a SysRoot, for tests of the users and
// groups of a VE: etc/passwd, group, shadow, gshadow and login.defs as the
// VE's own tools keep them, etc/skel and home, with a few users and groups.
// Any file can be replaced per case.
#pragma once

#include "sys/support/SysRoot.h"

#include "lib/vemodel/KRAVECore.h"

#include <memory>
#include <string>

namespace krasystest {

// The VE added to the node (running) with the account files below.
void addAccountVE(SysRoot& node, int veid);
// Writes path (absolute, inside the VE) below the VE's root.
void writeVEFile(SysRoot& node, int veid, const std::string& path, const std::string& text);
std::string readVEFile(SysRoot& node, int veid, const std::string& path);
// The VE as the fixture access gives it.
std::unique_ptr<KRAVECore> fixtureVE(SysRoot& node, int veid);

// The fixture's files.
extern const char kPasswd[];
extern const char kGroup[];
extern const char kLoginDefs[];

} // namespace krasystest
