/*
 * Removes each entry before destroying its node, so the map never points at a released node.
 */
#include "lib/request/KRAHWNodesList.h"

#include "lib/request/KRAHWNodeGeneric.h"

KRAHWNodesList::~KRAHWNodesList()
{
    while (!empty()) {
        KRAHWNodeGeneric* node = begin()->second;
        erase(begin());
        if (node)
            node->destroy();
    }
}
