// Holders of descriptors, FILE streams and directory listings: one template,
// told by its parameter how its handle is closed, so that every holder of the
// project closes, hands over and resets alike. A holder's close keeps errno:
// the cause a caller reports after a failed step is never replaced by the
// clean-up's.
// For the project's own libraries only: never installed (header only).
#pragma once

#include <dirent.h>
#include <mntent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

namespace kracommon_files {

// Owns one handle of type Handle (a descriptor or a pointer) and ends it with
// Close when it goes. A descriptor counts as held when it is >= 0, a pointer
// when it is not null.
template <class Handle, auto Close>
class UniqueHandle {
public:
    UniqueHandle() noexcept : m_handle(none()) {}
    explicit UniqueHandle(Handle handle) noexcept : m_handle(handle) {}
    ~UniqueHandle() { closeKeepingErrno(m_handle); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return held(m_handle); }

    // Hands the handle over: it is no longer closed here.
    Handle release() noexcept
    {
        Handle handle = m_handle;
        m_handle = none();
        return handle;
    }

    // Closes the handle held (unless it is handle itself) and holds handle.
    void reset(Handle handle = none()) noexcept
    {
        Handle old = m_handle;
        m_handle = handle;
        if (old != handle)
            closeKeepingErrno(old);
    }

private:
    static constexpr Handle none() noexcept
    {
        if constexpr (std::is_pointer_v<Handle>)
            return nullptr;
        else
            return -1;
    }
    static bool held(Handle handle) noexcept
    {
        if constexpr (std::is_pointer_v<Handle>)
            return handle != nullptr;
        else
            return handle >= 0;
    }
    static void closeKeepingErrno(Handle handle) noexcept
    {
        if (!held(handle))
            return;
        int saved = errno;
        Close(handle);
        errno = saved;
    }

    Handle m_handle;
};

using UniqueFd = UniqueHandle<int, ::close>;
using UniqueFile = UniqueHandle<FILE*, ::fclose>;
// A stream of setmntent, which only endmntent may end.
using UniqueMountTable = UniqueHandle<FILE*, ::endmntent>;
using UniqueDir = UniqueHandle<DIR*, ::closedir>;

} // namespace kracommon_files
