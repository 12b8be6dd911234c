// A growing file-backed space: the writer's side of a mapped file, which it
// extends block by block, can move, and removes when its last handle goes.
#pragma once

#include "common/Compiler.h"
#include "sys/platform/VMBufMmap.h"

// The file always has exactly the length of the mapped blocks (a failed
// mapping may leave it one block longer, which the next block covers), and
// grows in the heap's steps of 64 KiB multiples, so every block starts at a
// page-aligned file offset. A file is opened emptied: a file of the same
// name left by a writer killed earlier would otherwise show its old bytes in
// the padding and records of the new space, which the heap keeps zero.
class KRA_EXPORT VMBufMmapWrite : public VMBufMmap {
public:
    explicit VMBufMmapWrite(const char* path);
    VMBufMmapWrite(const VMBufMmapWrite& other) = default;
    // The last handle removes the file at the current path, but only while
    // that path still names this space's file: a file published over it
    // since (the next cache under the same name) is someone else's.
    ~VMBufMmapWrite() override;

    KRAVMBuf* copy() const override;
    // Extends the file to offset + *size; -1 when that would pass the
    // 32-bit offsets or ftruncate() fails.
    int preMmap(unsigned int* size) override;

    // rename() of the file to newPath, which then becomes the path (not
    // copied: it must outlive the space). 0, or -1 with the path unchanged.
    int moveMap(const char* newPath);
    // msync() of every block with MS_SYNC | MS_INVALIDATE, results ignored; 0.
    int syncMap();

private:
    // The path still names the open file (device and inode agree).
    bool ownsPath() const;
};
