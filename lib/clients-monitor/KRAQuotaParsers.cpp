/*
 * Reads quota and resource-counter records in both the live and the stored-log forms. The quota
 * reader walks veid, diskinodes, diskspace and, in the live form only, quotaugidlimit, moving down
 * into each block and back up before the next. The limit readers add cur in the live form and avg,
 * min and max in the log form. The counter record parser reads veid, the ubc list and the memory
 * blocks, and the live form is stricter about what must be present.
 */
#include "lib/clients-monitor/KRAQuotaParsers.h"

#include "lib/clients-monitor/internal/MonitorReader.h"

#include <utility>

using namespace kralib_monitor;

template class KRAPeriodicOpDataParser<KRAVEDiskQuotaStats>;
template class KRAPeriodicOpDataParser<KRAUBCStats>;
template class KRATimeIntervalParser<KRAVEDiskQuotaStats>;
template class KRATimeIntervalParser<KRAUBCStats>;

int KRAVEQuotaParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // The live form is always used here; the cursor climbs out of the last block read.
    if (reply->seek(EL_VE_QUOTA) != 0 || parseQuota(reply, false) != 0)
        return -1;
    reply->seekUp();
    return 0;
}

int KRAVEQuotaParser::parseQuota(KRAMessageIterator* in, bool logForm)
{
    if (read(in, EL_VEID, m_quota.veid) != 0)
        return -1;
    if (in->seek(EL_DISKINODES) != 0 || parseQuotaStats(m_quota.diskinodes, in, logForm, true) != 0)
        return -1;
    in->seekUp();
    if (in->seek(EL_DISKSPACE) != 0 || parseQuotaStats(m_quota.diskspace, in, logForm, true) != 0)
        return -1;
    // A stored quota ends here: its "quotaugidlimit" is never read.
    if (logForm)
        return 0;
    // The cursor moves back up from diskspace before looking for its sibling.
    in->seekUp();
    if (in->seek(EL_QUOTAUGIDLIMIT) != 0)
        return -1;
    return parseQuotaStats(m_quota.quotaugidlimit, in, logForm, false);
}

int KRAVEQuotaParser::parseQuotaStats(KRAQuotaStats& stats, KRAMessageIterator* in, bool logForm,
                                      bool softRequired)
{
    if (!logForm && read(in, EL_CUR, stats.cur) != 0)
        return -1;
    return parseQuotaLimits(stats, in, logForm, softRequired);
}

int KRAVEQuotaParser::parseQuotaLimits(KRAQuotaLimits& limits, KRAMessageIterator* in, bool logForm,
                                       bool softRequired)
{
    if (read(in, EL_HARD, limits.hard) != 0)
        return -1;
    if (read(in, EL_SOFT, limits.soft) != 0 && softRequired)
        return -1;
    if (logForm &&
        readAll<int64_t>(
            in, {{EL_AVG, &limits.avg}, {EL_MIN, &limits.min}, {EL_MAX, &limits.max}}) != 0)
        return -1;
    // total never causes a failure, because its result is ignored.
    readOptional(in, EL_TOTAL, limits.total);
    return 0;
}

int KRAVEDiskQuotaStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    // The log form is chosen when the parser is not live; parseQuota returns inside its last
    // block, hence the seekUp.
    if (KRAVEQuotaParser(m_record->quota).parseQuota(in, !m_live) != 0)
        return -1;
    in->seekUp();
    return 0;
}

int KRAUBCStatsParser::parseUBCStat(KRAMessageIterator* in, KRAUBCStat& stat, bool required)
{
    // With required false, a missing max or min is skipped, yet soft must still be present.
    if (read(in, EL_MAX, stat.max) != 0 && required)
        return -1;
    if (read(in, EL_MIN, stat.min) != 0 && required)
        return -1;
    return read(in, EL_SOFT, stat.soft);
}

namespace {

// One "ubc" counter; "soft" is read first on its own and then once more by
// the counter block reader, into the same field.
int readCounter(KRAMessageIterator* in, KRAUBC& counter)
{
    if (read(in, EL_ID, counter.id) != 0 || read(in, EL_FAILS, counter.fails) != 0 ||
        read(in, EL_HARD, counter.hard) != 0 || read(in, EL_SOFT, counter.stat.soft) != 0)
        return -1;
    return KRAUBCStatsParser::parseUBCStat(in, counter.stat, false);
}

} // namespace

int KRAUBCStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    KRAUBCInfo& info = m_record->info;
    if (read(in, EL_VEID, info.veid) != 0)
        return -1;
    if (in->firstChild(EL_UBC) == 0) {
        do {
            KRAUBC counter;
            if (readCounter(in, counter) != 0)
                return -1;
            info.counters.push_back(std::move(counter));
        } while (in->nextSibling(EL_UBC) == 0);
        in->seekUp();
    } else if (m_live) {
        return -1;
    }
    for (auto block :
         {std::make_pair(EL_MEMORY, &info.memory), std::make_pair(EL_VMEMORY, &info.vmemory)}) {
        // A negative result fails in both forms, and a positive one fails only in the live form,
        // so the log form may go past a block for which inOptionalChild returns a positive value.
        int result =
            inOptionalChild(in, block.first, [&] { return parseUBCStat(in, *block.second, true); });
        if (result < 0 || (result > 0 && m_live))
            return -1;
    }
    return 0;
}
