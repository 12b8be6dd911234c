// Text taken as the name of a path inside a backup (KRAURIBackup::setUri).
// Invariants: no field holds a control byte, and a valid name prints with
// getUri and parses back to the same backup id and path.
#include "lib/clients-backup/KRAURIBackup.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

bool clean(const std::string& text)
{
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    KRAURIBackup uri;
    uri.setUri(text);
    kfuzz::check(clean(uri.getUriType()) && clean(uri.getUriPath()) && clean(uri.getBackupId()) &&
                     clean(uri.getBackupPath()),
                 "a field holds a control byte");
    if (!uri.isValid())
        return 0;
    std::string id = uri.getBackupId();
    std::string path = uri.getBackupPath();
    KRAURIBackup again;
    again.setUri(uri.getUri());
    kfuzz::check(again.isValid(), "a printed name does not parse");
    kfuzz::check(again.getBackupId() == id && again.getBackupPath() == path,
                 "a printed name parses to another id or path");
    return 0;
}
