#include "lib/clients-content/KRAFileTransferAnswers.h"

#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/KRARequestContext.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>

using namespace kralib_content;

namespace {

// The integer "size" of the command element id below the answer.
int readSize(KRAMessageIterator* reply, int id, int* out)
{
    if (reply->seek(id) != 0)
        return -1;
    int result = reply->getValue(out, EL_SIZE);
    reply->seekUp();
    return result == 0 ? 0 : -1;
}

} // namespace

int KRAGetFileSizeParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    int size = 0;
    if (readSize(reply, EL_GET_SIZE, &size) != 0)
        return -1;
    if (m_size)
        *m_size = size;
    return 0;
}

int KRAReadFileParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    int size = 0;
    if (readSize(reply, EL_READ, &size) != 0 || size < 1 || size > m_asked)
        return -1;
    m_expected = size;
    m_received = 0;
    // One allocation for the announced bytes instead of regrowth (a copy of
    // all held so far each time) as they arrive.
    if (m_out)
        m_out->reserve(m_out->size() + static_cast<size_t>(size));
    if (!context || context->readData() != 0)
        return -1;
    return kMore;
}

int KRAReadFileParser::readFinished(KRARequestContext*, char* data, int len, int* used)
{
    int n = std::max(0, std::min(len, m_expected - m_received));
    if (n > 0 && m_out)
        m_out->append(data, static_cast<size_t>(n));
    *used = n;
    m_received += n;
    return m_received == m_expected ? 0 : kMore;
}

int KRAWriteFileParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    int written = 0;
    if (readSize(reply, EL_WRITE, &written) != 0)
        return -1;
    if (m_written)
        *m_written = written;
    return 0;
}

// The request sees two completions: the command's, then the raw bytes'.
// Only the first sends; an empty buffer sends nothing, and the server
// answers right after the command.
int KRAWriteFileParser::writeFinished(KRARequestContext* context)
{
    if (m_sent)
        return 0;
    m_sent = true;
    if (m_len == 0)
        return 0;
    if (!context)
        return -1;
    return context->rawWrite(m_data, m_len) == 0 ? 0 : -1;
}
