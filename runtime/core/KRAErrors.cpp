/*
 * Defines the runtime's error table, where each entry pairs a numeric code with a printf format,
 * and wraps it in the exported map KRAErrors. A namespace-scope object in this same source passes
 * that map to addErrorMap during static initialization. The array is sized by kKRAErrorsCount,
 * which is 43: codes 1 to 3, 300 to 312 and 400 to 426. An entry added without raising the count
 * fails to compile. A count raised without a new entry leaves a zero-filled element at the end.
 */
#include "runtime/core/KRAErrors.h"

// The texts are part of the wire: clients match some of them, so their
// spelling, the trailing blanks of 3 and 413 included, stays as it is.
KRAErrorMap::MapElem Map_KRAErrors_Array[kKRAErrorsCount] = {
    {1, "Internal error: %s"},
    {2, "Targets, specified in the message were not found."},
    {3, "Cannot get authorization information for user %s "},
    {300, "You're already subscribed for %s"},
    {301, "You're not subscribed for %s"},
    {302, "Invalid library %s was specified: %s"},
    {303, "No message with ID %s is processed"},
    {304, "Processing of the request was incomplete."},
    {305, "Busy, handling other requests. Try again"},
    {306, "Message is dropped before processing started because the queue is full."},
    {307, "Message processing was terminated because timeout was reached waiting for a response"},
    {308, "No KRAgent configuration file is available"},
    {309, "Message processing is not possible because it exceeds some limits of KRAgent."},
    {310, "Message processing is not possible by some reason, probably because of memory "
          "allocation error."},
    {311, "The request was cancelled."},
    {312, "Connection to remote host cannot be open or is closed"},
    {400, "Invalid packet: %s."},
    {401, "Invalid function was specified: %s."},
    {402, "Korvath is not functional or improperly installed: %s."},
    {403, "VE is not functional or improperly installed: %d."},
    {404, "System error %d: %s"},
    {405, "Error, opening file %s: %s."},
    {406, "Error, reading file %s: %s."},
    {407, "Error, writing file %s: %s."},
    {408, "Error, creating directory %s: %s."},
    {409, "Error, getting information about file %s: %s."},
    {410, "VEID 0 cannot be specified here"},
    {411, "Error, reading socket: %s."},
    {412, "Error, writing socket: %s."},
    {413, "VEID is absent in packet "},
    {414, "Unauthorized request."},
    {415, "Error, renaming file %s to %s: %s."},
    {416, "Error, executing cmd %s."},
    {417, "The specified VE doesn't exist: veid = %d."},
    {418, "The specified VE is not running."},
    {419, "The specified VE is not mounted: %d."},
    {420, "Can't get list of VEs"},
    {421, "Unknown host ID %s is specified"},
    {422, "Cannot initialize connection to remote host"},
    {423, "Node doesn't have master to allocate resource"},
    {424, "The function \"%s\" is not supported in this Kr version."},
    {425, "Distribute agent to %s failed : %s"},
    {426, "Agent uninstall failed : %s"},
};

// The map is given the array and its count; the array holds only literals, so it is initialized
// statically, before this object's constructor runs.
KRAErrorMap KRAErrors(Map_KRAErrors_Array, kKRAErrorsCount);

namespace {

// Registered while the library loads, after the table above (same source,
// so constructed first); the list is built on its first use.
struct RegisterRuntimeErrors {
    // The constructor does nothing but this call, so defining the object is what registers the
    // table.
    RegisterRuntimeErrors() { addErrorMap(&KRAErrors); }
};
// Const and in an anonymous namespace, it has internal linkage and no code names it; it exists
// only for its constructor's side effect.
const RegisterRuntimeErrors registerRuntimeErrors;

} // namespace
