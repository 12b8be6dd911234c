#include "lib/clients-backup/KRAURIBackup.h"

#include <algorithm>

const char* const KRAURIBackup::uriTypeStr = "backup";

namespace {

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool hasParentStep(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool KRAURIBackup::isValid()
{
    return !m_backupId.empty();
}

void KRAURIBackup::setUri(const std::string& text)
{
    m_backupId.clear();
    m_backupPath.clear();
    KRAURI::setUri(text);
    if (!KRAURI::isValid())
        return;
    // Consumers print the name and use its parts as a path inside the
    // backup: what would break a log line or climb out of the backup
    // leaves no name at all.
    if (std::any_of(text.begin(), text.end(), isControl)) {
        clearBase();
        return;
    }
    std::string path = getUriPath();
    size_t slash = path.find('/');
    if (slash == std::string::npos)
        return;
    std::string id = path.substr(0, slash);
    std::string inside = path.substr(slash + 1);
    if (id == "." || id == ".." || hasParentStep(inside)) {
        clearBase();
        return;
    }
    m_backupId = id;
    m_backupPath = inside;
}

void KRAURIBackup::clearBase()
{
    setUriType(std::string());
    setUriPath(std::string());
}

std::string KRAURIBackup::getUri()
{
    setUriType(uriTypeStr);
    setUriPath(m_backupId + "/" + m_backupPath);
    return KRAURI::getUri();
}
