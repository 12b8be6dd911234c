// The result codes the local services, processes and web-server control
// answer with beyond 0 and their own small negative codes. The texts belong
// to the runtime's error table, which links this library, not the reverse.
#pragma once

namespace krasys_services {

inline constexpr int kUnauthorized = 414;       // the process belongs to another VE
inline constexpr int kServiceStartFailed = 416; // a control program could not run
inline constexpr int kNoVECore = 417;           // the VE cannot be resolved (service managers)
inline constexpr int kProcNotSignalled = 1903;  // an id is unknown or cannot be signalled
inline constexpr int kProcNoStat = 1904;        // the process's stat file cannot be opened
inline constexpr int kProcNoVE = 1905;          // the VE (or the process's VE field) is unknown
inline constexpr int kHTTPCNoVersion = 2211;    // no version word in the output
inline constexpr int kHTTPCSignalled = 2212;    // the control program ended by a signal
inline constexpr int kHTTPCFailed = 2213;       // the control program failed

} // namespace krasys_services
