/*
 * Checks plug-in names and paths before a director loads them. isConfined refuses absolute names
 * and any ".." component. isTrusted walks from base down to path and runs trustedLevel on base and
 * then on each longer prefix. Each level must pass lstat, must not be a symbolic link, must be
 * owned by root or the effective uid, and must not be writable by group or others.
 */
#include "runtime/internal/PluginPaths.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kra_plugins {

namespace {

bool refuse(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
    return false;
}

bool trustedLevel(const std::string& level, std::string* reason)
{
    struct stat info;
    if (lstat(level.c_str(), &info) != 0)
        return refuse(reason, level + ": " + strerror(errno));
    if (S_ISLNK(info.st_mode))
        return refuse(reason, level + " is a symbolic link");
    // An owner other than root or this effective uid could replace what is at this level.
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return refuse(reason, level + " is owned by uid " + std::to_string(info.st_uid));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return refuse(reason, level + " is writable by group or others");
    return true;
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

bool isConfined(const std::string& relative, std::string* reason)
{
    if (relative.empty())
        return refuse(reason, "empty path");
    if (relative[0] == '/')
        return refuse(reason, relative + " is not relative to the plug-in directory");
    size_t start = 0;
    for (;;) {
        size_t end = relative.find('/', start);
        // Only a whole component equal to ".." is refused: "a/..b" passes, "a/../b" does not.
        if (relative.compare(start, end == std::string::npos ? std::string::npos : end - start,
                             "..") == 0)
            return refuse(reason, relative + " leaves the plug-in directory");
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool isTrusted(const std::string& base, const std::string& path, std::string* reason)
{
    const std::string top = withoutTrailingSlashes(base);
    // The prefix must end at a slash, so base /opt/p accepts /opt/p/x but refuses /opt/plug.
    if (top.empty() || path.compare(0, top.size(), top) != 0 ||
        (path.size() > top.size() && path[top.size()] != '/' && top != "/"))
        return refuse(reason, path + " is outside " + top);
    if (!trustedLevel(top, reason))
        return false;
    size_t at = top.size();
    while (at < path.size()) {
        // The search starts after the slash at at: with top /p and path /p/a/b, /p/a is checked,
        // then /p/a/b.
        size_t end = path.find('/', at + 1);
        if (end == std::string::npos)
            end = path.size();
        // Doubled slashes name the same level again.
        if (end > at + 1 && !trustedLevel(path.substr(0, end), reason))
            return false;
        at = end;
    }
    return true;
}

} // namespace kra_plugins
