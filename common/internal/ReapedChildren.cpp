/*
 * Keeps one process-wide table, guarded by a single mutex, of pid to raw wait status, each entry
 * stamped with a rising sequence number so entries can be ordered by age. record adds the newest
 * entry and evicts the oldest past kLimit, claim takes an entry out, and mark and forgetEarlier
 * compare sequence numbers so that a record made before a new child started is dropped.
 */
#include "common/internal/ReapedChildren.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct Registry {
    std::mutex mutex;
    // Kept in step with bySequence: each pid has exactly one entry in each map, and erase removes
    // both together.
    std::map<pid_t, std::pair<uint64_t, int>> byPid; // pid -> (sequence, status)
    std::map<uint64_t, pid_t> bySequence;            // oldest first
    uint64_t nextSequence = 0;

    void erase(std::map<pid_t, std::pair<uint64_t, int>>::iterator entry)
    {
        bySequence.erase(entry->second.first);
        byPid.erase(entry);
    }
};

Registry& registry()
{
    static Registry* instance = new Registry; // lives until exit, used from any thread
    return *instance;
}

} // namespace

void KRAReapedChildren::record(pid_t pid, int status)
{
    if (pid <= 0)
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Recording a pid again replaces its old entry, so its stale sequence number never lingers in
    // bySequence.
    auto old = r.byPid.find(pid);
    if (old != r.byPid.end())
        r.erase(old);
    uint64_t sequence = r.nextSequence++;
    r.byPid[pid] = std::make_pair(sequence, status);
    r.bySequence[sequence] = pid;
    // For example, with kLimit 4096, a 4097th distinct pid evicts the entry with the smallest
    // sequence, the one recorded longest ago.
    while (r.byPid.size() > kLimit)
        r.erase(r.byPid.find(r.bySequence.begin()->second));
}

bool KRAReapedChildren::claim(pid_t pid, int* status)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto entry = r.byPid.find(pid);
    if (entry == r.byPid.end())
        return false;
    if (status)
        *status = entry->second.second;
    r.erase(entry);
    return true;
}

bool KRAReapedChildren::contains(pid_t pid)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.byPid.count(pid) != 0;
}

uint64_t KRAReapedChildren::mark()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.nextSequence;
}

void KRAReapedChildren::forgetEarlier(pid_t pid, uint64_t mark)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto entry = r.byPid.find(pid);
    // For example, with a mark of 10 taken before the child started, a record with sequence 7 is
    // dropped and one with sequence 12 stays.
    if (entry != r.byPid.end() && entry->second.first < mark)
        r.erase(entry);
}

size_t KRAReapedChildren::size()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.byPid.size();
}
