// The small steps the director's routing, system commands and notifications
// share when they read a message and answer it: the request bit, a cursor on
// its data, a reply with its cursor on the reply's data, an error row of the
// runtime's table and the debug dump of a message.
//
// For the project's own libraries only: never installed.
#pragma once

#include "runtime/director/internal/DirectorRules.h"

#include <optional>
#include <string>

class KRAMessage;
class KRAMessageIterator;

namespace kra_director {

// A reply's cursor, held on the stack as the router's own: every request
// the director answers makes one.
using ReplyCursor = std::optional<MessageCursor>;

// Whether message's type has the request bit.
bool isRequest(KRAMessage* message);
// A cursor on message's data, the caller's; null when there is none.
KRAMessageIterator* dataCursor(KRAMessage* message);
// A reply from replier with *data on its data; null (and *data empty) when
// none could be made.
KRAMessage* replyTo(KRAMessage* request, const std::string& replier, ReplyCursor* data);
// Adds error code of the runtime's table to reply; the handler result that
// sends the reply.
int addError(KRAMessageIterator* reply, int code, const char* text = nullptr,
             const char* cause = nullptr);
// The message in the text form after what, when the debug level shows it.
void dumpMessage(int level, const char* what, KRAMessage* message);

} // namespace kra_director
