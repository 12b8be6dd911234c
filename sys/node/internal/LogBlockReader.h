// One stretch of a log read in blocks from its start to its end, each block
// with its separators and line starts marked while its bytes are still in
// the cache the kernel copied them to, and with the byte before it, which
// tells whether the block starts a line. The oldest-first walk reads a long
// log as many such stretches side by side.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace krasys_node {

// Reads exactly length bytes at offset: false when the log ended early or
// could not be read (it was cut while we read it).
KRA_EXPORT bool readLogAt(int fd, char* buffer, size_t length, off_t offset);

// Called between two block reads of a walk with the log's descriptor (by the
// thread that reads them): runs the test switch afterLogBlock
// (sys/node/internal/TestSeams.h) when a test put one in.
void betweenLogBlocks(int fd);

class KRA_EXPORT LogBlockReader {
public:
    struct Block {
        const char* text = nullptr;
        size_t length = 0;
        // As markLogSeparators marks them: (length + 63) / 64 words.
        const uint64_t* bits = nullptr;
        // Whether the byte before text ended a line (true at the log's start).
        bool afterSeparator = false;
        // As markLogLines finds them: the offsets of the lines that start
        // in the block, in order.
        const uint32_t* starts = nullptr;
        size_t startCount = 0;
        // kLogStampReach zero bytes follow text[length - 1], for stamp
        // reads past the block's end.
    };

    // Reads [begin, end) of the log.
    LogBlockReader(int fd, off_t begin, off_t end);

    // The next block, with betweenLogBlocks called before it when one came
    // before; the one handed out before is no longer valid. Null at the
    // stretch's end, or once the log could not be read: then failed() tells.
    const Block* next();
    bool failed() const { return m_failed; }
    // Where the next block starts.
    off_t offset() const { return m_offset; }

private:
    int m_fd;
    off_t m_offset;
    off_t m_end;
    bool m_failed = false;
    bool m_handedOne = false;
    std::unique_ptr<char[]> m_bytes; // the byte before the block, the block, the stamp reach
    std::unique_ptr<uint64_t[]> m_bits;
    std::unique_ptr<uint32_t[]> m_starts;
    Block m_block;
};

} // namespace krasys_node
