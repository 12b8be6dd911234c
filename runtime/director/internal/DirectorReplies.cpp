/*
 * Helpers that the director's handlers share: testing a message's request bit, opening a cursor on
 * its data, building a reply together with a cursor on the reply's data, adding an error from the
 * runtime's table, and dumping a message at a given debug level.
 */
#include "runtime/director/internal/DirectorReplies.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/director/KRADirector.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <cstdlib>
#include <memory>

namespace kra_director {

bool isRequest(KRAMessage* message)
{
    int type = 0;
    // A type with other bits besides KRA_MSG_REQUEST still counts as a request. A failed getType
    // counts as not a request.
    return message->getType(&type) == 0 && (type & KRA_MSG_REQUEST) != 0;
}

KRAMessageIterator* dataCursor(KRAMessage* message)
{
    KRAMessageIteratorPtr data(message->newIterator());
    if (!data || data->seek(KRA_ID_DATA) != 0)
        return nullptr;
    // Ownership passes to the caller. On a failed seek the smart pointer frees the iterator.
    return data.release();
}

KRAMessage* replyTo(KRAMessage* request, const std::string& replier, ReplyCursor* data)
{
    KRAMessage* reply = request->genReply(replier);
    if (!reply)
        return nullptr;
    data->emplace(reply);
    // If the cursor cannot be made or cannot reach the data, it is emptied before the reply is
    // destroyed, so the caller never keeps a cursor on a destroyed reply.
    if (!**data || (*data)->get()->seek(KRA_ID_DATA) != 0) {
        data->reset();
        reply->destroy();
        return nullptr;
    }
    return reply;
}

int addError(KRAMessageIterator* reply, int code, const char* text, const char* cause)
{
    KRAOperatorFunctional::addError(reply, KRAErrors, code, text, cause);
    // Returning kSendReply lets a handler write return addError(...) directly.
    return KRADirector::kSendReply;
}

void dumpMessage(int level, const char* what, KRAMessage* message)
{
    // Below the level, the message is not converted to text at all.
    if (debug_level < level)
        return;
    char* text = message->toText();
    debug(level, "%s%s\n", what, text ? text : "");
    free(text);
}

} // namespace kra_director
