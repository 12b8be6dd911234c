/*
 * Compiles the monitor answer parser once per record parser, thirteen in all, so the extern
 * template declarations in the header resolve here instead of in every file that includes it.
 */
#include "lib/clients-monitor/KRAMonitorParsers.h"

template class KRAMonitorDataParser<KRAHWCPUStatsParser>;
template class KRAMonitorDataParser<KRAHWNetStatsParser>;
template class KRAMonitorDataParser<KRAHWDiskStatsParser>;
template class KRAMonitorDataParser<KRAHWLoadAvgStatsParser>;
template class KRAMonitorDataParser<KRAHWMemoryStatsParser>;
template class KRAMonitorDataParser<KRAVECPUStatsParser>;
template class KRAMonitorDataParser<KRAVENetStatsParser>;
template class KRAMonitorDataParser<KRAVEDiskQuotaStatsParser>;
template class KRAMonitorDataParser<KRAVELoadAvgStatsParser>;
template class KRAMonitorDataParser<KRAUBCStatsParser>;
template class KRAMonitorDataParser<KRASystemInfoStatsParser>;
template class KRAMonitorDataParser<KRASEMEventParser>;
template class KRAMonitorDataParser<KRAProcessInfoStatsParser>;
