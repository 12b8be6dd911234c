// The pair of spaces through which the data model loads stored records (read)
// and stores new or changed ones (write).
#pragma once

#include "common/Compiler.h"
#include "common/SharedRef.h"
#include "lib/vemodel/KRAVMBuf.h"

// The pair holds its own handles on the two spaces (one handle when both are
// the same); every handle on the pair shares them, and the last one deletes
// them.
class KRA_EXPORT KRAVMAccessBufs : public SharedRef {
public:
    KRAVMAccessBufs(KRAVMBuf* read, KRAVMBuf* write);
    KRAVMAccessBufs(const KRAVMAccessBufs& other);
    ~KRAVMAccessBufs() override;

    KRAVMAccessBufs* copy() const override;

    KRAVMBuf* read() const { return m_read; }
    KRAVMBuf* write() const { return m_write; }

private:
    struct Adopt {};
    // Copies read; takes write, a new handle, as its own.
    KRAVMAccessBufs(KRAVMBuf* read, KRAVMBuf* write, Adopt);
    friend KRAVMAccessBufs* newPrivateAccessBufs(KRAVMBuf* read);

    KRAVMBuf* m_read;
    KRAVMBuf* m_write;
};

// A new pair whose read and write space are one new in-memory space, owned by
// the caller; null when it cannot be made.
KRA_EXPORT KRAVMAccessBufs* newInMemoryAccessBufs();

// A new pair reading read (through a handle of its own) and writing a new
// in-memory space of its own, owned by the caller; null when read is null or
// the pair cannot be made. Changes to records read through the pair stay
// private; the space takes no memory until something is written to it.
KRA_EXPORT KRAVMAccessBufs* newPrivateAccessBufs(KRAVMBuf* read);
