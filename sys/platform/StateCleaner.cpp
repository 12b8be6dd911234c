/*
 * Keeps a stack of undo actions, each a function with two pointers, and runs them newest first
 * from doClean or the destructor; doEmpty drops them without running them. The rename, remove and
 * removeDir helpers copy their paths into m_kept through keep and push the matching static action.
 * In mode 2, doClean stops at the first failing action and leaves it and those below it on the
 * stack, so the destructor runs it again.
 */
#include "sys/platform/StateCleaner.h"

#include "sys/internal/DirectoryRemoval.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

StateCleaner::StateCleaner(int mode) : m_mode(mode) {}

StateCleaner::~StateCleaner()
{
    doClean();
}

void StateCleaner::addCleaner(Action function, void* first, void* second)
{
    m_actions.push_back({function, first, second});
}

int StateCleaner::doClean()
{
    while (!m_actions.empty()) {
        // Copied and removed by place: an action may push more onto this stack.
        size_t place = m_actions.size() - 1;
        ClEntry top = m_actions[place];
        int result = top.function(top.first, top.second);
        // In any other mode failures are ignored and every action is removed.
        if (m_mode == 2 && result != 0)
            return result;
        m_actions.erase(m_actions.begin() + static_cast<std::ptrdiff_t>(place));
    }
    return 0;
}

void StateCleaner::doEmpty()
{
    m_actions.clear();
}

void* StateCleaner::keep(const char* text)
{
    m_kept.emplace_back(text ? text : "");
    return &m_kept.back()[0];
}

void StateCleaner::rename(const char* from, const char* to)
{
    // A separate statement puts from into m_kept before to.
    void* kept = keep(from);
    addCleaner(clean_rename, kept, keep(to));
}

void StateCleaner::remove(const char* path)
{
    addCleaner(clean_removeFile, keep(path), nullptr);
}

void StateCleaner::removeDir(const char* path)
{
    addCleaner(clean_removeDir, keep(path), nullptr);
}

int StateCleaner::clean_rename(void* from, void* to)
{
    return ::rename(static_cast<const char*>(from), static_cast<const char*>(to)) == 0 ? 0 : -1;
}

int StateCleaner::clean_removeFile(void* path, void*)
{
    // A file that is already gone counts as removed.
    if (unlink(static_cast<const char*>(path)) == 0 || errno == ENOENT)
        return 0;
    return -1;
}

int StateCleaner::clean_removeDir(void* path, void*)
{
    using krasys_files::RemovalStep;
    RemovalStep step = krasys_files::moveAsideAndRemove(static_cast<const char*>(path));
    // A started removal or a missing directory both count as done.
    return step == RemovalStep::kStarted || step == RemovalStep::kMissing ? 0 : -1;
}
