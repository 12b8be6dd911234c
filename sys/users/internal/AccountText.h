// What every account operation shares: the VE of an operation,
// whole lines of any length from a VE's file split as the system's own
// readers split them, the rules for names and texts that reach an account
// tool, chpasswd's input or the range file, and wiping secrets before their
// memory goes back.
#pragma once

#include "common/internal/UniqueHandle.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class IDRangeArray;
class KRAVECore;

namespace krasys_accounts {

// The VE is missing or has no root directory.
constexpr int kNoVE = 512;

// The VE of an interface operation, from the default VE access; null when
// the access does not know it.
std::unique_ptr<KRAVECore> findVE(int veid);
// The VE's root, or null when it has none (or an empty one).
const char* rootOf(const KRAVECore* ve);

using File = kracommon_files::UniqueFile;

// The VE's file opened for reading inside the VE; null with errno.
File openInVE(const KRAVECore& ve, const char* path);

// The next line, whole, with its line end; false at the end of the file.
// A comment of any length cannot cut a line in two and pass its tail off
// as an account.
bool readLine(FILE* file, std::string& line);

// Splits an account line in place into count fields as the system's own
// readers do: the last one ends at the next ':' too. The number of fields
// found (at most count), 0 for a comment line.
int splitFields(char* line, char** fields, int count);
// The decimal value of an account field as atoi reads it, without its
// undefined overflow; 0 for an absent field.
int decimal(const char* text);
// The non-empty entries of a ","-separated member field (null: none).
std::vector<std::string> memberEntries(const char* field);

// 1 to 256 bytes, not starting with "-", not "." or "..", and no ':', ',',
// '/', white space or control character: a name that a tool could take for
// an option or a path, or that would split an account or range line, is
// refused. 0, or -6 with "invalid name" as the last error.
int checkName(const std::string& name);
// 0, or -6 with "invalid <what>" as the last error for a text that would end
// or split a line of an account file or of chpasswd's input: one holding a
// ':', a line break or a NUL. The text is not shown: it may be a password.
int checkAccountText(const std::string& text, const char* what);

// Overwrites the text's bytes (the compiler may not drop it) and empties it.
void wipe(std::string& text);

// Holds a secret and wipes it when it goes.
class Secret {
public:
    Secret() = default;
    ~Secret() { wipe(text); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    std::string text;
};

// The range file rewritten with user's line last (none for an empty set)
// and the lines of oldName and user dropped, so that a renamed user's set
// moves to the new name in one write. 0, -1, or -6 for an invalid name.
int rewriteVeIDs(const KRAVECore& ve, const std::string& oldName, const std::string& user,
                 const IDRangeArray& ranges);

} // namespace krasys_accounts
