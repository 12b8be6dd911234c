// Bytes taken as a downloaded file: a stored statistics log read for each of
// the twelve stored kinds, and an operations history file. Invariants:
// nothing crashes or leaks, the results are only 0 or -5, the records a
// caller held before stay where they were, on success only records of the
// asked kind are appended, and the bytes read in place are as they were.
#include "FuzzSupport.h"
#include "lib/clients-monitor/KRADBMGetLogHandler.h"
#include "lib/clients-monitor/internal/StoredFiles.h"
#include "lib/request/KRARequestProgressData.h"

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using kfuzz::check;

// A record of a kind no stored log holds: the caller's earlier record.
class EarlierRecord : public KRAMonitorData {};

void readAsLog(const std::string& file, const KRADBMGetLogHandler::KRADataFactory& factory)
{
    std::string bytes(file);
    vptr_vector<KRAMonitorData> records;
    KRAMonitorData* earlier = new EarlierRecord;
    records.push_back(earlier);
    int result = kralib_dbm::parseStoredLog(bytes, factory, nullptr, records);
    check(result == 0 || result == kralib_dbm::kParseError, "stored log result");
    check(bytes == file, "bytes as they were");
    check(records.front() == earlier, "earlier record kept");
    if (result != 0) {
        check(records.size() == 1, "nothing appended on failure");
        return;
    }
    // Every appended record is of one kind.
    const std::type_info* kind = nullptr;
    for (size_t i = 1; i < records.size(); ++i) {
        KRAMonitorData* record = records[i];
        check(record != nullptr, "record present");
        const std::type_info& type = typeid(*record);
        if (!kind)
            kind = &type;
        check(type == *kind, "one kind appended");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const std::string file(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : KRADBMGetLogHandler::m_dataCreator)
        readAsLog(file, *entry.second);

    std::vector<KRARequestProgressData> operations(1);
    operations[0].id = "earlier";
    std::string bytes(file);
    int result = kralib_dbm::parseOperationsFile(bytes, operations);
    check(bytes == file, "operations bytes as they were");
    check(result == 0 || result == kralib_dbm::kParseError, "operations result");
    check(operations[0].id == "earlier", "earlier operation kept");
    check(result == 0 || operations.size() == 1, "nothing appended on failure");
    return 0;
}
