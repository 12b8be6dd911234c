// A read-only view of a file another process writes through a mapped
// space: it maps what the file has gained whenever a lookup lies beyond what
// it has mapped, so records the writer adds later are found in place.
#pragma once

#include "common/Compiler.h"
#include "sys/platform/VMBufMmap.h"

// The file may be anything (truncated, hostile, caught mid-update): every
// lookup is checked against the mapped blocks, and a file larger than the
// 32-bit offsets reach is not mapped at all. A view of a missing file finds
// nothing and tries to open it again at its next lookup. The view keeps the
// file it opened even when another file is renamed to its path.
class KRA_EXPORT VMBufMmapRead : public VMBufMmap {
public:
    explicit VMBufMmapRead(const char* path);
    VMBufMmapRead(const VMBufMmapRead& other) = default;
    ~VMBufMmapRead() override = default;

    KRAVMBuf* copy() const override;
    // A view stores nothing: the memory is read-only.
    int allocate(unsigned int size) override;
    // The lookups: the heap's answer, or after a miss at an offset a file
    // can hold the heap's answer once the file's new bytes are mapped.
    void* getPoint(int offset) override;
    void* getRange(int offset, unsigned int size) override;
    void* getRecord(int offset) override;
    bool getSpan(int offset, KRAVMSpan* span) override;
    // *size becomes what the file holds beyond the mapped offset; -1 when
    // the file cannot be examined, is not a regular file, is shorter than
    // what is mapped or longer than 2^31 - 1 bytes.
    int preMmap(unsigned int* size) override;
    // -1 always.
    virtual int alloc(unsigned int size);

private:
    // Maps the rest of the file after the last block: 0 when a block was added.
    int mapGrowth();
    // The heap's answer to lookup, retried once after a miss that mapped
    // new bytes of the file.
    template <class Lookup>
    auto lookAgain(int offset, Lookup lookup) -> decltype(lookup())
    {
        // A negative offset (the null one among them) lies in no file.
        auto found = lookup();
        if (found || offset < 0 || mapGrowth() != 0)
            return found;
        return lookup();
    }
};
