/*
 * Keeps a shared read and write pair of buffer spaces whose last handle deletes them, and builds
 * the two usual pairs: one in-memory space serving both sides, or a copied read space over a
 * private in-memory write space.
 */
#include "lib/vemodel/KRAVMAccessBufs.h"

#include "lib/vemodel/KRAVMBufInMemory.h"

#include <memory>
#include <new>

// When write is read, one copy serves both, so the destructor deletes it once.
KRAVMAccessBufs::KRAVMAccessBufs(KRAVMBuf* read, KRAVMBuf* write)
    : m_read(read == nullptr ? nullptr : read->copy()),
      m_write(write == read ? m_read : (write == nullptr ? nullptr : write->copy()))
{}

KRAVMAccessBufs::KRAVMAccessBufs(KRAVMBuf* read, KRAVMBuf* write, Adopt)
    : m_read(read == nullptr ? nullptr : read->copy()), m_write(write)
{}

KRAVMAccessBufs::KRAVMAccessBufs(const KRAVMAccessBufs& other)
    : SharedRef(other), m_read(other.m_read), m_write(other.m_write)
{}

KRAVMAccessBufs::~KRAVMAccessBufs()
{
    if (!isLast())
        return;
    if (m_write != m_read)
        delete m_write;
    delete m_read;
}

KRAVMAccessBufs* KRAVMAccessBufs::copy() const
{
    return new (std::nothrow) KRAVMAccessBufs(*this);
}

KRAVMAccessBufs* newInMemoryAccessBufs()
{
    std::unique_ptr<KRAVMBufInMemory> space(new (std::nothrow) KRAVMBufInMemory);
    if (!space)
        return nullptr;
    // Both sides get one copy of space; the original goes when space leaves scope.
    auto* bufs = new (std::nothrow) KRAVMAccessBufs(space.get(), space.get());
    if (bufs != nullptr && bufs->read() == nullptr) {
        delete bufs;
        return nullptr;
    }
    return bufs;
}

KRAVMAccessBufs* newPrivateAccessBufs(KRAVMBuf* read)
{
    if (read == nullptr)
        return nullptr;
    // Taken, not copied: a copy would make the space's heap state at once,
    // and most pairs are only read through.
    std::unique_ptr<KRAVMBufInMemory> space(new (std::nothrow) KRAVMBufInMemory);
    if (!space)
        return nullptr;
    auto* bufs = new (std::nothrow) KRAVMAccessBufs(read, space.get(), KRAVMAccessBufs::Adopt{});
    if (bufs == nullptr)
        return nullptr;
    // Released only once bufs holds it, so a failed allocation above still frees the space.
    space.release();
    if (bufs->read() == nullptr) {
        delete bufs;
        return nullptr;
    }
    return bufs;
}
