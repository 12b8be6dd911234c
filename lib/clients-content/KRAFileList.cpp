#include "lib/clients-content/KRAFileList.h"

#include "lib/clients-content/KRAFileType.h"

KRAFileList::KRAFileList()
{}

// Defined here, where KRAFileType is complete, so clear() deletes whole
// records.
KRAFileList::~KRAFileList()
{
    clear();
}
