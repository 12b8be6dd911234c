// A resource named in one line: a type word of at least two characters,
// "://", and a path. The file manager client counts such a name as an
// absolute path.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRAURI {
public:
    KRAURI() {}
    virtual ~KRAURI() {}

    // True when a type is set.
    virtual bool isValid();
    // Splits text at its first "://"; without one, or with a type shorter
    // than two characters, both parts stay empty.
    virtual void setUri(const std::string& text);
    // type://path, or the empty string without a type.
    virtual std::string getUri();

    std::string getUriType() const { return m_type; }
    std::string getUriPath() const { return m_path; }
    void setUriType(const std::string& type) { m_type = type; }
    void setUriPath(const std::string& path) { m_path = path; }

private:
    std::string m_type; // empty: not a valid name
    std::string m_path;
};
