// The FTP server settings of a VE: whether anonymous access and incoming
// uploads are allowed, and the connection and bandwidth limits (-1: not
// given). The defaults are the record that sends nothing but the VE, so a
// field the caller did not set never goes out with an indeterminate value.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAFTPConfig {
public:
    bool anonymous = false;
    bool allow_incoming = false;
    int max_connections = -1;
    int bandwidth_limit = -1;
};
