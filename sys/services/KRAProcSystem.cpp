/*
 * Lists, sorts and signals the processes of the node or of a VE by running the krps lister.
 * ps_info picks the VE and gets the listing lines; for the node these come from a cache shared by
 * the whole process. It parses each line into a KRAProcess whose column map is shaped once per
 * listing kind, then optionally sorts by one column. kill runs a second listing to turn in-VE ids
 * into node ids before signalling. getEnvID reads a process's stat file to learn which VE it
 * belongs to.
 */
#include "sys/services/KRAProcSystem.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"
#include "sys/services/ServiceCodes.h"
#include "sys/services/internal/ProcLines.h"
#include "sys/ve/KRAVEInfoSystem.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/CLocale.h"
#include "common/internal/Clock.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>

// Rows follow the listing's column order: the node list takes every row, while a VE list puts
// "vpid" in place of rows 0 and 1. The flag chooses text or numeric sorting.
const KRAProcSystem::PsParam KRAProcSystem::psParams[] = {
    {"pid", false},  {"veid", false}, {"user", true},  {"pri", false},
    {"ni", false},   {"rss", false},  {"stat", true},  {"%cpu", false},
    {"%mem", false}, {"time", true},  {"command", true},
};

// The last node listing and the clock time it was read, shared by every caller; only veid 0 uses
// them.
std::vector<std::string> KRAProcSystem::m_psCacheOutput;
time_t KRAProcSystem::m_psCacheTime = 0;

namespace {

// The VE listing has no "veid" column: its rows are 0 and 2 to 10.
constexpr int kFirstVEColumn = 2;

// The lister names its own process first in the command column.
constexpr char kNodeListerCommand[] = "/bin/krps";
constexpr char kVEListerCommand[] = "/bin/ps";

// The comparison of two processes by one column.
struct mycmp {
    const char* column; // null: the process id
    bool text;
    bool descending;

    // Descending swaps the arguments rather than negating the result, which keeps the strict weak
    // order std::partial_sort needs.
    bool operator()(const KRAProcess& a, const KRAProcess& b) const
    {
        return descending ? less(b, a) : less(a, b);
    }

    bool less(const KRAProcess& a, const KRAProcess& b) const
    {
        if (!column)
            return a.pid < b.pid;
        const std::string& left = value(a);
        const std::string& right = value(b);
        if (text)
            return left < right;
        // The lister's figures have a point before the fraction.
        return kracommon_locale::readDouble(left.c_str(), nullptr) <
               kracommon_locale::readDouble(right.c_str(), nullptr);
    }

    const std::string& value(const KRAProcess& process) const
    {
        static const std::string none;
        auto found = process.params.find(column);
        return found == process.params.end() ? none : found->second;
    }
};

// The column row of key in the listing, or -1.
int columnOf(const std::string& key, bool node)
{
    // For a VE listing only the "veid" row fails. "pid" sorts by the in-VE id held in the first
    // item, and "%cpu" gives row 7 in both listings.
    for (int row = 0; row < KRAProcSystem::psParamsSize; ++row)
        if (key == KRAProcSystem::psParams[row].name)
            return node || row == 0 || row >= kFirstVEColumn ? row : -1;
    return -1;
}

bool isListerLine(std::string_view command, bool node)
{
    const char* lister = node ? kNodeListerCommand : kVEListerCommand;
    // Only the start of the command is compared, so any command that begins with the lister's path
    // is skipped too.
    return command.compare(0, std::strlen(lister), lister) == 0;
}

// A process record with every column of a listing as a key and no values,
// and the listing item of each entry in the map's own order. A record made
// as its copy takes its nodes without comparing a key or rebalancing.
struct RecordShape {
    std::map<std::string, std::string> params;
    std::vector<size_t> items;

    // Item 0 is always the id. For the node, item k (counting from 1) is named psParams[k]; for a
    // VE it is psParams[k + 1]. The std::map sorts the names, so for the node "%cpu" comes first
    // and items begins with 7: "%cpu" is read from a line's eighth item.
    explicit RecordShape(bool node)
    {
        const size_t count = node ? KRAProcSystem::psParamsSize : KRAProcSystem::psParamsSize - 1;
        const int firstColumn = node ? 1 : kFirstVEColumn;
        std::map<std::string, size_t> itemOf;
        for (size_t item = 1; item < count; ++item)
            itemOf[KRAProcSystem::psParams[firstColumn + item - 1].name] = item;
        for (const auto& entry : itemOf) {
            // The end hint is exact because itemOf is already sorted, so each insert takes
            // constant time and items stays aligned with the map's iteration order.
            params.emplace_hint(params.end(), entry.first, std::string());
            items.push_back(entry.second);
        }
    }
};

const RecordShape& recordShape(bool node)
{
    static const RecordShape shapes[2] = {RecordShape(false), RecordShape(true)};
    return shapes[node ? 1 : 0];
}

std::vector<std::string> listerWords(int veid, const std::string& columns)
{
    std::vector<std::string> argv{krasys_paths::kKrps};
    // The node listing (veid 0) gets no -E; veid 101 gives krps -E 101 xawh -eo followed by the
    // column list.
    if (veid != 0) {
        argv.push_back("-E");
        argv.push_back(std::to_string(veid));
    }
    argv.insert(argv.end(), {"xawh", "-eo", columns});
    return argv;
}

// Runs the lister with argv, handing each output line to take: 0, the
// runner's start failure or the lister's non-zero exit status.
template <class Take>
int runLister(const std::vector<std::string>& argv, Take take)
{
    HWExec runner;
    int started =
        runner.exec(GenExec::STREAM_OUT, krasys_tools::argvPointers(argv).data(), nullptr);
    if (started != 0) {
        runner.wait();
        return started;
    }
    while (const char* line = runner.gets(GenExec::STREAM_OUT))
        take(line);
    return runner.wait();
}

KRAVEInfoSystem& veInfo()
{
    static KRAVEInfoSystem instance;
    return instance;
}

} // namespace

KRAProc* KRAProcSystem::getProc()
{
    // Created once; null when the allocation failed, and every later call returns that same
    // pointer.
    static std::unique_ptr<KRAProc> instance(new (std::nothrow) KRAProcSystem);
    return instance.get();
}

const std::string& KRAProcSystem::getStrParams(bool node)
{
    static const std::string lists[2] = {
        [] {
            // The VE list has "vpid" in place of rows 0 and 1, so its first item is the in-VE id
            // and it has one column fewer than the node list.
            std::string list = "vpid";
            for (int row = kFirstVEColumn; row < psParamsSize; ++row)
                list += std::string(",") + psParams[row].name;
            return list;
        }(),
        [] {
            std::string list;
            for (int row = 0; row < psParamsSize; ++row)
                list += std::string(row ? "," : "") + psParams[row].name;
            return list;
        }(),
    };
    return lists[node ? 1 : 0];
}

int KRAProcSystem::runPsProg(const KRAVECore& ve, std::vector<std::string>& lines)
{
    int veid = ve.veid();
    return runLister(listerWords(veid, getStrParams(veid == 0)),
                     [&lines](const char* line) { lines.emplace_back(line); });
}

int KRAProcSystem::listingLines(const KRAVECore& ve, std::vector<std::string>& run,
                                const std::vector<std::string>*& lines)
{
    lines = &run;
    // A VE listing is never cached: every call runs the lister and is read from run.
    if (ve.veid() != 0)
        return runPsProg(ve, run);
    time_t now = kracommon_clock::now();
    // Refreshed once the clock has moved past the fill time, or when the cache is empty; a failed
    // run leaves the old cache in place.
    if (now > m_psCacheTime || m_psCacheOutput.empty()) {
        int result = runPsProg(ve, run);
        if (result != 0)
            return result;
        m_psCacheOutput = std::move(run);
        m_psCacheTime = now;
    }
    // Read in place: a copy of every line would cost as much as the parse.
    lines = &m_psCacheOutput;
    return 0;
}

int KRAProcSystem::parseListing(const std::vector<std::string>& lines, bool node,
                                KRAProcessInfo* info)
{
    const RecordShape& shape = recordShape(node);
    const size_t count = shape.items.size() + 1;
    std::vector<std::string_view> items;
    items.reserve(count);
    std::vector<KRAProcess>& processes = info->processes;
    // Processes are appended after any already in info.
    processes.reserve(processes.size() + lines.size());
    for (const std::string& line : lines) {
        // A line that does not split into the expected items fails the whole parse, and the
        // processes appended so far stay in info.
        if (!krasys_services::splitPsLineViews(line, count, items))
            return -1;
        if (isListerLine(items.back(), node))
            continue;
        KRAProcess& process = processes.emplace_back();
        // The first item ends at a blank of the line, where atoi stops.
        process.pid = std::atoi(items[0].data());
        // Copying the shaped map gives every key; the loop then fills the values in map order,
        // entry i from line item shape.items[i].
        process.params = shape.params;
        auto entry = process.params.begin();
        for (size_t item : shape.items)
            (entry++)->second.assign(items[item]);
    }
    return 0;
}

int KRAProcSystem::ps_info(KRAProcessInfo* info, int veid, const std::string& key, int limit,
                           bool descending)
{
    // veid 0 is the node and needs no access object; any other id fails when veaccess is unset or
    // does not know it.
    std::unique_ptr<KRAVECore> ve(veid == 0 ? KRAVEAccess::getDummyVE(0)
                                            : (veaccess ? veaccess->getVE(veid) : nullptr));
    if (!ve) {
        setErrorMessage("invalid veid");
        return -1;
    }
    bool node = ve->veid() == 0;
    std::vector<std::string> run;
    const std::vector<std::string>* lines = nullptr;
    if (listingLines(*ve, run, lines) != 0 || parseListing(*lines, node, info) != 0)
        return -1;
    sortPsList(info, key, limit, descending, node);
    return 0;
}

void KRAProcSystem::sortPsList(KRAProcessInfo* info, const std::string& key, int limit,
                               bool descending, bool node)
{
    // An empty or unknown key, or "veid" on a VE, leaves the processes in parse order.
    int row = key.empty() ? -1 : columnOf(key, node);
    if (row < 0)
        return;
    std::vector<KRAProcess>& processes = info->processes;
    size_t count = processes.size();
    // A negative limit, or one at least the list's size, sorts everything. Otherwise only the
    // first limit entries are ordered: with limit 5 of 200, the top five are sorted and the other
    // 195 follow in no set order. The list is never shortened.
    if (limit >= 0 && static_cast<size_t>(limit) < count)
        count = static_cast<size_t>(limit);
    // Row 0 compares the numeric pid; every other row compares the column's value, as text or as a
    // number according to psParams.
    mycmp order{row == 0 ? nullptr : psParams[row].name, psParams[row].text, descending};
    std::partial_sort(processes.begin(), processes.begin() + static_cast<long>(count),
                      processes.end(), order);
}

int KRAProcSystem::sys_info(KRASystemStats* stats, int veid)
{
    return veInfo().getSysInfo(veid, stats, false);
}

int KRAProcSystem::veProcessMap(int veid, std::vector<std::pair<int, int>>& map)
{
    // Each line gives an in-VE id and its node id; lines readIdPair cannot read are skipped.
    return runLister(listerWords(veid, "vpid,pid"), [&map](const char* line) {
        int inside = 0, onNode = 0;
        if (krasys_services::readIdPair(line, inside, onNode))
            map.emplace_back(inside, onNode);
    });
}

int KRAProcSystem::kill(const std::vector<int>& ids, int signal, int veid)
{
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->resolveVE(veid) : nullptr);
    if (!ve)
        return krasys_services::kProcNoVE;
    // 0 and -1 would reach this process's group or every process.
    for (int id : ids)
        if (id <= 0)
            return krasys_services::kProcNotSignalled;
    std::map<int, int> nodeIds;
    // Node processes are signalled by their own ids. A VE's ids are first translated through a
    // fresh listing, and when an id appears twice the first pair wins.
    if (ve->veid() != 0) {
        std::vector<std::pair<int, int>> pairs;
        int result = veProcessMap(ve->veid(), pairs);
        if (result != 0)
            return result;
        nodeIds.insert(pairs.begin(), pairs.end());
    }
    // Signals go out in order and stop at the first id that cannot be mapped or signalled; ids
    // before it have already been signalled.
    for (int id : ids) {
        int pid = id;
        if (ve->veid() != 0) {
            auto found = nodeIds.find(id);
            if (found == nodeIds.end() || found->second <= 0)
                return krasys_services::kProcNotSignalled;
            pid = found->second;
        }
        if (::kill(pid, signal) != 0)
            return krasys_services::kProcNotSignalled;
    }
    return 0;
}

int KRAProcSystem::getEnvID(int pid, int veid)
{
    std::ifstream stat(std::string(krasys_paths::kProcDir) + std::to_string(pid) + "/stat");
    if (!stat)
        return krasys_services::kProcNoStat;
    std::string line;
    std::getline(stat, line);
    int field = 0;
    if (!krasys_services::readStatVEField(line, field))
        return krasys_services::kProcNoVE;
    // veid 0 may ask about any process; another VE gets kUnauthorized unless the stat field names
    // it, e.g. veid 101 with field 102.
    return veid != 0 && veid != field ? krasys_services::kUnauthorized : 0;
}
