// The file-based retrievals of the log and operations database: the file
// transfer steps on the connection that named the file, the readers of the
// downloaded bytes, and the handling of a step that could not be sent.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRADBMGetLogHandler.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/request/vptr_vector.h"

#include <cstddef>
#include <string>
#include <vector>

class KRAConnection;
class KRAMonitorData;
class KRANodeGeneric;
class KRARequestComplexHandler;
class KRARequestContext;
struct KRARequestProgressData;

namespace kralib_dbm {

// The result of the readers when the bytes are not the expected message.
constexpr int kParseError = -5;

// The readers take the downloaded bytes as the string that holds them and
// read them in place, with the string's closing NUL, which the text form
// needs: a file runs to megabytes, and a copy of it costs more than its
// records. The text reader marks ends in the bytes while it reads; the
// bytes are as they were when it returns.

// Reads the records of factory's kind from a stored log (data/dbm/<tag>*, in
// either message form) and appends them to out. 0, also when there is no
// record; kParseError for bytes that are not such a message or a record that
// its kind rejects, out then as it was.
int parseStoredLog(std::string& bytes, const KRADBMGetLogHandler::KRADataFactory& factory,
                   KRARequestContext* context, vptr_vector<KRAMonitorData>& out);

// Reads an operations file (data/progress*) and appends one record per
// progress element to out. 0, or kParseError (nothing appended).
int parseOperationsFile(std::string& bytes, std::vector<KRARequestProgressData>& out);

// The error record of a file that cannot be read: -5 with its text.
KRARequestErrorData parseErrorData();

// Asks file_transfer for the size of path, or reads size bytes of it, with
// handler as the asynchronous handler, over a new handle of connection (null:
// the node's choice). What the file transfer client returns.
int askFileSize(KRANodeGeneric* node, KRAConnection* connection, KRARequestComplexHandler* handler,
                const std::string& path, int* size);
int askFileRead(KRANodeGeneric* node, KRAConnection* connection, KRARequestComplexHandler* handler,
                const std::string& path, int size, std::string* contents);

// What nextStep() returns for a step whose call returned sent: a call that
// failed without the request framework ending its request is reported to the
// caller as a lost connection, once.
int stepSent(KRARequestComplexHandler* handler, int sent);

} // namespace kralib_dbm
