/*
 * Frees a directory's place at once by renaming it to a generated name, then starts a detached "rm
 * -r -f" on the renamed tree; RemovalStep reports how far it got.
 */
#include "sys/internal/DirectoryRemoval.h"

#include "common/HWExec.h"
#include "common/TemporaryFile.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/NodeUtils.h"

#include <cerrno>
#include <string>

namespace krasys_files {

RemovalStep moveAsideAndRemove(const char* path)
{
    std::string name = path ? path : "";
    // Trailing "/" and "\" go so that the rename moves the directory itself: "tmp/dir/" becomes
    // "tmp/dir".
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    if (name.empty()) {
        errno = EINVAL;
        return RemovalStep::kRefused;
    }
    std::string aside;
    if (TemporaryFile::generateTmpName(aside, name.c_str()) != 0)
        return RemovalStep::kNoName;
    if (renameFile(name.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? RemovalStep::kMissing : RemovalStep::kRenameFailed;
    const char* argv[] = {krasys_paths::kRm, "-r", "-f", "--", aside.c_str(), nullptr};
    HWExec remover;
    if (remover.exec(GenExec::START_DETACHED, argv, nullptr) != 0)
        return RemovalStep::kStartFailed;
    return RemovalStep::kStarted;
}

} // namespace krasys_files
