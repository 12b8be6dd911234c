/*
 * Reads the answers of readlink and create_socket. Each parser seeks its command element below the
 * answer's data, checks what it needs there and steps back up, so the cursor ends where it began.
 */
#include "lib/clients-content/KRAFileManagerAnswers.h"

#include "lib/clients-content/internal/ContentCursor.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_content;

int KRAReadLinkParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(EL_FILE) != 0)
        return -1;
    int result = reply->getValueBase64(&m_target, EL_NAME) == 0 ? 0 : -1;
    reply->seekUp();
    return result;
}

int KRACreateSocketParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(EL_CREATE_SOCKET) != 0)
        return -1;
    bool ok = hasChild(reply, EL_OK);
    reply->seekUp();
    return ok ? 0 : -1;
}
