/*
 * Defaults of an upload file: the whole file from the start, mode 0777, no buffer. The base's
 * fillBuffer always fails.
 */
#include "lib/clients-content/KRAFileUploadInfo.h"

KRAFileUploadInfo::KRAFileUploadInfo()
    : size(0), fromStart(true), offset(0), mode(0777), buffer(nullptr), bytesInBuffer(0), sent(0)
{}

KRAFileUploadInfo::~KRAFileUploadInfo()
{}

int KRAFileUploadInfo::fillBuffer()
{
    return -1;
}

int KRAFileUploadInfo::start()
{
    return 0;
}

void KRAFileUploadInfo::finish()
{}
