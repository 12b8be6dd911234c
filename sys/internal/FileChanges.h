// What the template configuration and the package builders share about the
// names and files they are handed: a caller's name is one plain path
// component, a rewritten file is replaced whole or not at all, and a tree
// made for a task goes again with it.
#pragma once

#include <string>
#include <vector>

namespace krasys_files {

// Not empty, no "/", not "." nor "..": joined to a directory it stays there.
bool isPathComponent(const std::string& name);

// Replaces the file at path by text: a new file created exclusively beside
// it takes the old one's mode and owner, is written, synced and renamed over
// it. 0, or -54 with "system error : %m" or "rename %s -> %s : %m"; then the
// old file is as it was and the new one is gone. keptMode masks the old
// mode (0600 keeps a secret from the group and others).
int replaceFile(const std::string& path, const std::string& text, unsigned keptMode = 07777);

// Removes the directories of a tree made here when it goes, deepest first,
// with the files listed in them; a name never made is skipped.
class MadeTree {
public:
    MadeTree() = default;
    ~MadeTree();
    MadeTree(const MadeTree&) = delete;
    MadeTree& operator=(const MadeTree&) = delete;

    // mkdir with the mode; a made directory is removed later. 0 or -1.
    int makeDirectory(const std::string& path, unsigned mode);
    // A file to remove before the directories.
    void addFile(const std::string& path) { m_files.push_back(path); }

private:
    std::vector<std::string> m_files;
    std::vector<std::string> m_directories;
};

} // namespace krasys_files
