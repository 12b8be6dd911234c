// Text form of binary packets: placeholders until the printer and parser land.
#include "msg/KRABinary.h"

char* KRABinary::toText(KRAMessageIterator*, bool, const std::string&)
{
    return nullptr;
}

int KRABinary::toText(std::string&, int&, int, int, bool, const std::string&, const std::string&)
{
    return 0;
}

std::string KRABinary::escape(char* text)
{
    return text;
}

int KRABinary::fromText(char*, KRAMessageIterator*)
{
    return -1;
}

int KRABinary::fromText(char*&, BinaryPath&, bool)
{
    return -1;
}
