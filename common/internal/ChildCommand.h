// A program prepared to run in a child process: its argument vector, its whole
// environment and the files exec is to try, all built before fork() so that
// the child only makes system calls to become the program.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAChildCommand {
public:
    // argv[0] names the program: a name holding a "/" is the file itself,
    // any other is searched on the PATH of env (the system's default path
    // when env has none), as execvp() does. env ("NAME=value" entries) is the
    // program's whole environment.
    KRAChildCommand(std::vector<std::string> argv, std::vector<std::string> env);
    // Not copied or moved: the prepared vectors point into the texts.
    KRAChildCommand(const KRAChildCommand&) = delete;
    KRAChildCommand& operator=(const KRAChildCommand&) = delete;

    const std::vector<std::string>& arguments() const { return m_argv; }
    const std::vector<std::string>& environment() const { return m_env; }

    // The first file of the search that is an executable regular file;
    // argv[0] itself when it holds a "/" or no file is (empty without argv).
    std::string resolve() const;

    // For the child: replaces the process with the program, trying the files
    // in turn as execvp() does (one that is no executable format runs under
    // /bin/sh). Returns only when none ran: the error number, EINVAL for an
    // empty argument vector. Makes no call but execve().
    int exec();

    // This process's environment with the overrides applied in order: an
    // entry "NAME=value" sets NAME, an entry "NAME" alone removes it.
    static std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

    // The texts of a null-terminated list; empty for a null list.
    static std::vector<std::string> listOf(const char* const* list);

private:
    int execUnderShell(const std::string& file);

    std::vector<std::string> m_argv;
    std::vector<std::string> m_env;
    std::vector<std::string> m_files; // what exec tries, in order
    bool m_searched = false;          // m_files come from a PATH search
    std::vector<char*> m_argvPointers;
    std::vector<char*> m_envPointers;
    // "/bin/sh", the file, then argv[1]...: the file is put in place in the child.
    std::vector<char*> m_shellPointers;
};
