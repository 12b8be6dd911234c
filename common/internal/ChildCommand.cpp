/*
 * The constructor builds everything exec needs: null-terminated pointer vectors into the moved-in
 * argument and environment texts, and the ordered files to try, from argv[0] or a PATH search.
 * exec walks those files with execve alone, rerunning a file of no executable format under
 * /bin/sh; resolve checks the same files with stat and access.
 */
#include "common/internal/ChildCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace {

const char kShell[] = "/bin/sh";

// Pointers into each text plus a terminating null, as execve wants; they stay valid only while the
// strings are neither resized nor moved.
std::vector<char*> pointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

std::string nameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

std::string searchPath(const std::vector<std::string>& env)
{
    for (const std::string& entry : env)
        if (entry.compare(0, 5, "PATH=") == 0)
            return entry.substr(5);
    // What execvp() uses without PATH.
    size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size == 0 || confstr(_CS_PATH, &path[0], size) != size)
        return "/bin:/usr/bin";
    path.resize(size - 1);
    return path;
}

// Errors after which a PATH search goes on with the next directory.
bool searchGoesOn(int error)
{
    switch (error) {
    case EACCES:
    case ENOENT:
    case ESTALE:
    case ENOTDIR:
    case ENODEV:
    case ETIMEDOUT: return true;
    default: return false;
    }
}

} // namespace

KRAChildCommand::KRAChildCommand(std::vector<std::string> argv, std::vector<std::string> env)
    : m_argv(std::move(argv)), m_env(std::move(env))
{
    // Built from the members, after the moves, so the pointers reach the texts the object keeps.
    m_argvPointers = pointersOf(m_argv);
    m_envPointers = pointersOf(m_env);
    // An empty argv[0] leaves no file to try and no shell vector, so exec then returns ENOENT.
    if (m_argv.empty() || m_argv[0].empty())
        return;
    const std::string& name = m_argv[0];
    if (name.find('/') != std::string::npos) {
        m_files.push_back(name);
    } else {
        m_searched = true;
        std::string path = searchPath(m_env);
        size_t start = 0;
        for (;;) {
            // For "/usr/bin::/bin" and name "ls" the loop gives "/usr/bin/ls", "ls" and "/bin/ls";
            // at the last entry end is npos and substr takes the rest.
            size_t end = path.find(':', start);
            std::string directory = path.substr(start, end - start);
            // An empty entry is the current directory.
            m_files.push_back(directory.empty() ? name : directory + "/" + name);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    m_shellPointers.push_back(const_cast<char*>(kShell));
    m_shellPointers.push_back(nullptr);
    // The copied range ends with argv's terminating null: for {"ls", "-l"} this gives {"/bin/sh",
    // null, "-l", null}, slot 1 taking the file later.
    m_shellPointers.insert(m_shellPointers.end(), m_argvPointers.begin() + 1, m_argvPointers.end());
}

std::string KRAChildCommand::resolve() const
{
    if (m_argv.empty())
        return std::string();
    if (!m_searched)
        return m_argv[0];
    for (const std::string& file : m_files) {
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return file;
    }
    return m_argv[0];
}

int KRAChildCommand::exec()
{
    if (m_argv.empty())
        return EINVAL;
    bool denied = false;
    for (const std::string& file : m_files) {
        execve(file.c_str(), m_argvPointers.data(), m_envPointers.data());
        int error = errno;
        if (error == ENOEXEC)
            error = execUnderShell(file);
        // A named file stops at its first error; a search stops only at an error outside
        // searchGoesOn, and remembers any EACCES so that it outranks ENOENT when every directory
        // fails.
        if (!m_searched || !searchGoesOn(error))
            return error;
        denied = denied || error == EACCES;
    }
    return denied ? EACCES : ENOENT;
}

// A file the kernel cannot run is taken as a shell script, as execvp() does.
int KRAChildCommand::execUnderShell(const std::string& file)
{
    m_shellPointers[1] = const_cast<char*>(file.c_str());
    execve(kShell, m_shellPointers.data(), m_envPointers.data());
    return errno;
}

std::vector<std::string> KRAChildCommand::environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> result = listOf(environ);
    for (const std::string& entry : overrides) {
        std::string name = nameOf(entry);
        // Every earlier entry of that name goes, duplicates included, and a set entry is appended
        // at the end: {"A=1", "B"} over {"A=0", "B=2", "C=3"} gives {"C=3", "A=1"}.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string& old) { return nameOf(old) == name; }),
                     result.end());
        if (entry.find('=') != std::string::npos)
            result.push_back(entry);
    }
    return result;
}

std::vector<std::string> KRAChildCommand::listOf(const char* const* list)
{
    std::vector<std::string> texts;
    for (; list && *list; ++list)
        texts.push_back(*list);
    return texts;
}
