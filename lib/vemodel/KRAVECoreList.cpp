/*
 * An owning list deletes its cores when it is destroyed.
 */
#include "lib/vemodel/KRAVECoreList.h"

KRAVECoreList::~KRAVECoreList()
{
    if (!m_owning)
        return;
    for (auto& item : *this)
        delete item.second;
}
