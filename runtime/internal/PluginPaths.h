// Which files a director may load as plug-in code or run as an external
// operator. The director runs as root: a file that anyone else could replace,
// or reach through a link someone else controls, would run their code with
// root's rights, so every name is confined to the plug-in directory and every
// level leading to it is checked before the file is used.
//
// For the project's own libraries only: never installed.
#pragma once

#include <string>

namespace kra_plugins {

// A name relative to the plug-in directory that stays inside it: not empty,
// no leading "/", no ".." component. False with *reason set otherwise.
bool isConfined(const std::string& relative, std::string* reason);

// Every level from base (a directory, itself checked) down to path, which
// must lie under base, is no symbolic link, is owned by root or by this
// process's effective uid and is not writable by group or others. Since every
// directory on the way is guarded, the file checked is the file loaded. False
// with *reason set otherwise.
bool isTrusted(const std::string& base, const std::string& path, std::string* reason);

} // namespace kra_plugins
