/*
 * Hands the factory's program manager back as a new ProgM the caller owns, or null when memory
 * runs out.
 */
#include "sys/services/ProgM.h"

#include "sys/core/KRASystemFactory.h"

#include <new>

KRAProgManagement* KRASystemFactory::getProgManagement() const
{
    return new (std::nothrow) ProgM;
}
