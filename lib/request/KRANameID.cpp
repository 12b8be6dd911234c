#include "lib/request/KRANameID.h"

#include "common/Conversions.h"

KRANameID::KRANameID(int value) : id(value), numeric(true)
{}

// The id of a reference by name is never read; it is set all the same, so
// a copy never reads an indeterminate value.
KRANameID::KRANameID(const std::string& value) : name(value), id(-1), numeric(false)
{}

KRANameID::operator int() const
{
    return numeric ? id : -1;
}

KRANameID::operator std::string() const
{
    return numeric ? intToStr(id) : name;
}
