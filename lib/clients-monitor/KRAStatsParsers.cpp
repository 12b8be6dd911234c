/*
 * Implements parseData for each statistics record parser. Each one reads the children of the
 * current element into m_record and returns 0 or -1. readBlock and readStatus are helpers that
 * several kinds share. The network kinds hand their lists to KRAHWNetClassListParser.
 */
#include "lib/clients-monitor/KRAStatsParsers.h"

#include "lib/clients-monitor/KRASystemStatsParser.h"
#include "lib/clients-monitor/internal/MonitorReader.h"
#include "lib/vemodel/KRAVEStateNames.h"

using namespace kralib_monitor;

// Each explicit instantiation here pairs with an extern template declaration in the header, so
// these specializations are emitted in this file. A new record kind needs a line in both places.
template class KRANetClassListParser<std::string, KRAHWNetClass>;
template class KRAPeriodicOpDataParser<KRAHWCPUStats>;
template class KRAPeriodicOpDataParser<KRAVECPUStats>;
template class KRAPeriodicOpDataParser<KRAHWLoadAvgStats>;
template class KRAPeriodicOpDataParser<KRAVELoadAvgStats>;
template class KRAPeriodicOpDataParser<KRAHWMemoryStats>;
template class KRAPeriodicOpDataParser<KRAHWDiskStats>;
template class KRAPeriodicOpDataParser<KRAHWNetStats>;
template class KRAPeriodicOpDataParser<KRAVENetStats>;
template class KRAPeriodicOpDataParser<KRASystemInfoStats>;
template class KRAPeriodicOpDataParser<KRAVEStatusEvents>;
template class KRAPeriodicOpDataParser<KRAVEAlerts>;
template class KRATimeIntervalParser<KRAHWCPUStats>;
template class KRATimeIntervalParser<KRAVECPUStats>;
template class KRATimeIntervalParser<KRAHWLoadAvgStats>;
template class KRATimeIntervalParser<KRAVELoadAvgStats>;
template class KRATimeIntervalParser<KRAHWMemoryStats>;
template class KRATimeIntervalParser<KRAHWDiskStats>;
template class KRATimeIntervalParser<KRAHWNetStats>;
template class KRATimeIntervalParser<KRAVENetStats>;

namespace {

// A memory or partition block: the form's values, then "total".
template <class Block>
int readBlock(KRAMessageIterator* in, Block& block, bool live)
{
    // If the form's values fail, -1 is returned before total is read, so total is only read after
    // a successful block.
    if (readFormValues(in, block, live) != 0)
        return -1;
    return read(in, EL_TOTAL, block.total);
}

// One "old" or "new" section: names through the VE state and transition
// tables; a missing name reads as an unknown one.
void readStatus(KRAMessageIterator* in, KRAVEStatus& status)
{
    std::string state, transition;
    read(in, EL_STATE, state);
    read(in, EL_TRANSITION, transition);
    // The lookups run even when a read found nothing, so an empty string is always mapped through
    // the tables.
    status.state = getVEStateByString(state);
    status.transition = getVETransitionByString(transition);
}

} // namespace

int KRAHWCPUStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    return inChild(in, EL_CPU,
                   [&] { return KRASystemStatsParser::parseHWCPUData(in, m_record->cpu); });
}

int KRAVECPUStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    // veid is required; without it the cpu section is not read at all.
    if (read(in, EL_VEID, m_record->veid) != 0)
        return -1;
    // true makes starvation required for VE records. The system summary passes false instead.
    return inChild(in, EL_CPU,
                   [&] { return KRASystemStatsParser::parseVECPUData(in, m_record->cpu, true); });
}

int KRAHWLoadAvgStatsParser::parseLoadAvg(KRAMessageIterator* in, KRAHWLoadAvgStats& record,
                                          bool live)
{
    auto block = [&](int id, KRALoadAvg& value) {
        // Each block enters its child and reads that parser's form of KRALoadAvg, so the live form
        // fills cur and the log form fills avg, min and max.
        return inChild(in, id, [&] { return readFormValues(in, value, live); });
    };
    return inChild(in, EL_LOAD_AVG, [&] {
        // The || short-circuits. For example, if l1 fails, l2 and l3 are never read.
        if (block(EL_L1, record.l1) != 0 || block(EL_L2, record.l2) != 0)
            return -1;
        return block(EL_L3, record.l3);
    });
}

int KRAHWLoadAvgStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    return parseLoadAvg(in, *m_record, m_live);
}

int KRAVELoadAvgStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    if (read(in, EL_VEID, m_record->veid) != 0)
        return -1;
    return KRAHWLoadAvgStatsParser::parseLoadAvg(in, *m_record, m_live);
}

int KRAHWMemoryStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    // Swap is read before memory. Only a negative result fails the record, so a section that is
    // absent leaves its Stats as constructed.
    for (auto section :
         {std::make_pair(EL_SWAP, &m_record->swap), std::make_pair(EL_MEMORY, &m_record->memory)}) {
        if (inOptionalChild(in, section.first,
                            [&] { return readBlock(in, *section.second, m_live); }) < 0)
            return -1;
    }
    return 0;
}

int KRAHWDiskStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    // At least one partition is required; with none, the record fails.
    if (in->firstChild(EL_PARTITION) != 0)
        return -1;
    do {
        KRAHWPartitionStats partition;
        if (read(in, EL_NAME, partition.name) != 0)
            return -1;
        if (inChild(in, EL_DISKSPACE, [&] { return readBlock(in, partition.diskspace, m_live); }) !=
            0)
            return -1;
        if (inChild(in, EL_DISKINODES,
                    [&] { return readBlock(in, partition.diskinodes, m_live); }) != 0)
            return -1;
        // A partition is appended only after its name and both blocks are read. A failing
        // partition is not added, but earlier ones stay in m_record.
        m_record->partitions.push_back(partition);
    } while (in->nextSibling(EL_PARTITION) == 0);
    // Steps back out of the last partition to the element the parser started on.
    in->seekUp();
    return 0;
}

int KRAHWNetStatsParser::parseData(KRARequestContext* context, KRAMessageIterator* in)
{
    // The node list reads "iface" elements with true, and the VE list reads "class" elements with
    // false. Both fill m_record->classes through parseInfo.
    KRAHWNetClassListParser list(m_record->classes, EL_IFACE, true,
                                 &KRAHWNetClassListParser::parseInfo);
    return list.parse(context, in);
}

int KRAVENetStatsParser::parseData(KRARequestContext* context, KRAMessageIterator* in)
{
    if (read(in, EL_VEID, m_record->veid) != 0)
        return -1;
    KRAHWNetClassListParser list(m_record->classes, EL_CLASS, false,
                                 &KRAHWNetClassListParser::parseInfo);
    return list.parse(context, in);
}

int KRASystemInfoStatsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    return KRASystemStatsParser::parseSystemInfoStats(in, *m_record);
}

int KRAVEStatusEventsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    KRAStatusChangeType& change = m_record->change;
    // veid and time are required. The old and new sections that follow can never fail the record.
    if (read(in, EL_VEID, change.veid) != 0 || readTime(in, EL_TIME, m_record->time) != 0)
        return -1;
    // The lambda always returns 0 and the result of inOptionalChild is discarded. So a missing or
    // partial status section still yields 0.
    inOptionalChild(in, EL_OLD, [&] {
        readStatus(in, change.oldStatus);
        return 0;
    });
    inOptionalChild(in, EL_NEW, [&] {
        readStatus(in, change.newStatus);
        return 0;
    });
    return 0;
}

int KRAVEAlertsParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    KRAVEAlert& alert = m_record->alert;
    if (read(in, EL_VEID, alert.veid) != 0 || readTime(in, EL_TIME, m_record->time) != 0)
        return -1;
    // Without "alert" the record is complete; with it, both fields count.
    int section = inOptionalChild(in, EL_ALERT, [&] {
        if (read(in, EL_TYPE, alert.type) != 0)
            return -1;
        return read(in, EL_ID, alert.id);
    });
    // A negative result comes only from a present "alert" whose type or id read fails. If id is
    // missing, for example, type may already be written but the record fails.
    return section < 0 ? -1 : 0;
}
