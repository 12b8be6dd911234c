// The small records of the web-server configuration interface: the address
// of one configuration element with the stamp of the last change seen, and
// the result of a configuration test.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAHTTPCElementInfo {
public:
    int veid = 0;
    std::string path; // sent always, also empty
    std::string config; // sent only when not empty
    std::string value; // sent only by put, only when not empty
    int stamp = 0; // 0: none to pass back; never sent by get
    std::vector<std::string> defines;
};

class KRA_EXPORT KRAHTTPCValidate {
public:
    int status = 0;
    std::string message;
};
