/*
 * Instantiates the two key variants of the traffic-class record and of its list parser, and
 * defines their key readers.
 */
#include "lib/clients-monitor/KRANetClassListParser.h"

#include "lib/internal/ReplyValues.h"

template class KRANetClass<std::string>;
template class KRANetClass<int>;
template class KRANetClassListParser<int, KRANetClass<int>>;
template class KRANetClassListParser<std::string, KRANetClass<std::string>>;

int kraReadNetClassKey(KRAMessageIterator* in, int id, std::string* key)
{
    // Any nonzero getValue result becomes -1.
    return in->getValue(key, id) == 0 ? 0 : -1;
}

int kraReadNetClassKey(KRAMessageIterator* in, int id, int* key)
{
    return kralib_clients::readWholeInt(in, id, key);
}
