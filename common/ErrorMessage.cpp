#include "common/ErrorMessage.h"

#include "common/internal/CLocale.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kFirstTry = 1024;
constexpr size_t kLargest = 100000;

typedef std::shared_ptr<const std::string> Text;

// The process-wide text. A replaced text lives on while a reader still holds
// it, so a failure on one thread never frees what another thread reads.
struct LastError {
    std::mutex lock;
    Text text;
    // Counts the texts set, so a reader sees without the lock whether its
    // copy is still the current one.
    std::atomic<uint64_t> generation{0};
};

// Never destroyed: threads may still fail while the process exits.
LastError& lastError()
{
    static LastError* shared = new LastError;
    return *shared;
}

// The text this thread was last given, kept until its next read.
struct ReadCopy {
    Text text;
    uint64_t generation = 0;
};
thread_local ReadCopy readCopy;

} // namespace

std::string vformatErrorString(const char* format, va_list arguments)
{
    // The text reaches a peer or a log: the same whatever locale the program set.
    const kracommon_locale::CLocaleScope cText;
    std::string buffer;
    size_t size = kFirstTry;
    for (;;) {
        buffer.resize(size);
        va_list again;
        va_copy(again, arguments);
        int needed = vsnprintf(&buffer[0], size, format, again);
        va_end(again);
        if (needed < 0)
            return std::string();
        if (size_t(needed) < size) {
            buffer.resize(size_t(needed));
            return buffer;
        }
        if (size == kLargest) {
            buffer.resize(kLargest - 1);
            return buffer + "...";
        }
        size = std::min(size_t(needed) + 1, kLargest);
    }
}

void setErrorMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Text text = std::make_shared<const std::string>(vformatErrorString(format, arguments));
    va_end(arguments);
    LastError& shared = lastError();
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.text.swap(text);
        shared.generation.fetch_add(1, std::memory_order_release);
    }
    // The replaced text, unless a reader holds it, is freed here, unlocked.
}

const char* getErrorMessage()
{
    LastError& shared = lastError();
    ReadCopy& mine = readCopy;
    if (mine.generation != shared.generation.load(std::memory_order_acquire)) {
        Text current;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            current = shared.text;
            mine.generation = shared.generation.load(std::memory_order_relaxed);
        }
        mine.text.swap(current);
    }
    return mine.text ? mine.text->c_str() : "";
}
