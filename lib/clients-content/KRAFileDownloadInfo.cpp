/*
 * A new record asks for the whole file from offset 0, may overwrite, and has received nothing of a
 * length not yet known.
 */
#include "lib/clients-content/KRAFileDownloadInfo.h"

KRAFileDownloadInfo::KRAFileDownloadInfo()
    : size(-1), offset(0), received(0), length(0), overwrite(true), lengthKnown(false)
{}

KRAFileDownloadInfo::~KRAFileDownloadInfo()
{}

int KRAFileDownloadInfo::start()
{
    return 0;
}

void KRAFileDownloadInfo::finish()
{}
