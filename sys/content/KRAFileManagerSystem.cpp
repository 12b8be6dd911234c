/*
 * Makes the drive lookup fail, so list and stat return -1.
 */
#include "sys/content/KRAFileManagerSystem.h"

KRAFileManagerSystem::~KRAFileManagerSystem() = default;

int KRAFileManagerSystem::getDriveInfo(const std::vector<std::string>&, KRAFileList*, int)
{
    return -1;
}
