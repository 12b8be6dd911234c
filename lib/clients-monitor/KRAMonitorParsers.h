// Every statistics record parser and the monitor answer parser of each
// live kind, all compiled into the library.
#pragma once

#include "lib/clients-monitor/KRAMonitorDataParser.h"
#include "lib/clients-monitor/KRAProcessParsers.h"
#include "lib/clients-monitor/KRAQuotaParsers.h"
#include "lib/clients-monitor/KRAStatsParsers.h"

// Each extern declaration keeps including files from instantiating the parser themselves. The
// matching explicit instantiation in KRAMonitorParsers.cpp supplies it, so both lists must name
// the same parsers.
extern template class KRAMonitorDataParser<KRAHWCPUStatsParser>;
extern template class KRAMonitorDataParser<KRAHWNetStatsParser>;
extern template class KRAMonitorDataParser<KRAHWDiskStatsParser>;
extern template class KRAMonitorDataParser<KRAHWLoadAvgStatsParser>;
extern template class KRAMonitorDataParser<KRAHWMemoryStatsParser>;
extern template class KRAMonitorDataParser<KRAVECPUStatsParser>;
extern template class KRAMonitorDataParser<KRAVENetStatsParser>;
extern template class KRAMonitorDataParser<KRAVEDiskQuotaStatsParser>;
extern template class KRAMonitorDataParser<KRAVELoadAvgStatsParser>;
extern template class KRAMonitorDataParser<KRAUBCStatsParser>;
extern template class KRAMonitorDataParser<KRASystemInfoStatsParser>;
// These two parsers are outside the kind list of KRAMonitorAgent.h, so that macro does not cover
// them.
extern template class KRAMonitorDataParser<KRASEMEventParser>;
extern template class KRAMonitorDataParser<KRAProcessInfoStatsParser>;
