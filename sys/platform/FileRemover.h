// Removes one file when it goes out of scope, e.g. a probe or scratch file
// that every return path must take away.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT FileRemover {
public:
    // An empty name removes nothing.
    explicit FileRemover(const std::string& name = std::string()) : m_name(name) {}
    // Removes the file named last; its outcome is ignored.
    ~FileRemover();
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

    void setName(const std::string& name) { m_name = name; }

private:
    std::string m_name;
};
