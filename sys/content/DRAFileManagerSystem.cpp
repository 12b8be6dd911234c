/*
 * Keeps the settings init receives and routes list and stat through driveInfo to the virtual
 * getDriveInfo, which here succeeds without filling anything.
 */
#include "sys/content/DRAFileManagerSystem.h"

DRAFileManagerSystem::~DRAFileManagerSystem() = default;

int DRAFileManagerSystem::init(const std::string& cwd, int veid,
                               const KRAUserCredentials* credentials, bool wildcard)
{
    m_veid = veid;
    m_directory = cwd.empty() ? "/" : cwd;
    m_wildcard = wildcard;
    // Without credentials the stored ones are left as they were.
    if (credentials)
        m_credentials = *credentials;
    return 0;
}

int DRAFileManagerSystem::driveInfo(const std::vector<std::string>& paths, KRAFileList* list, int n)
{
    if (paths.empty())
        return -1;
    // An empty first path stands for the whole request: getDriveInfo then gets no paths at all,
    // whatever paths follow it.
    if (paths.front().empty())
        return getDriveInfo(std::vector<std::string>(), list, n);
    return getDriveInfo(paths, list, n);
}

int DRAFileManagerSystem::list(KRAFileList* list, const std::vector<std::string>& paths,
                               KRAFileFilters*, UsageMethod, bool, bool, unsigned int n)
{
    return driveInfo(paths, list, static_cast<int>(n));
}

int DRAFileManagerSystem::stat(KRAFileList* list, const std::vector<std::string>& paths,
                               UsageMethod, bool)
{
    return driveInfo(paths, list, -1);
}

int DRAFileManagerSystem::getDriveInfo(const std::vector<std::string>&, KRAFileList*, int)
{
    return 0;
}
