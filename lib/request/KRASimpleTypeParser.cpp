/*
 * Instantiates the parser templates once here, matching their extern declarations, and reads
 * Base64 values into strings.
 */
#include "lib/request/KRASimpleTypeParser.h"

template class KRASimpleTypeParser<std::string>;
template class KRASimpleTypeParser<int>;
template class KRASimpleTypeParser<bool>;
template class KRASimpleTypeListParser<int>;
template class KRASimpleTypeListParser<std::string>;

int KRAString64BaseParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return reply->getValueBase64(m_out, m_id) == 0 ? 0 : -1;
}
