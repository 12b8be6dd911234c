// The address and login of a remote machine, as the system operator client
// sends it to distribute the agent and as the migration clients carry it.
// The password is held in clear while the record lives: it is wiped from
// memory when the record goes or gets another value, and it travels only
// Base64-encoded under "login".
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAValueSerializer.h"

#include <string>

class KRA_EXPORT KRASystemNode {
public:
    KRASystemNode() {}
    KRASystemNode(const KRASystemNode& other) = default;
    // Wipes the old password before taking the other's.
    KRASystemNode& operator=(const KRASystemNode& other);
    ~KRASystemNode();

    // Replaces the password, wiping the old text first.
    void setPassword(const std::string& text);

    std::string ip; // host name or IPv4 address
    std::string user;
    std::string password;
};

template <>
class KRA_EXPORT KRAValueSerializer<KRASystemNode> {
public:
    // Writes address{ip} and login{user, password in Base64} inside the
    // element at the cursor, which stays where it is. 0.
    int putValue(KRAMessageIterator* it, const KRASystemNode& node);
    // Reads address{ip} (-1 when either is missing), then, when "login" is
    // there, its user and password (Base64); a field that is absent keeps
    // its value. 0.
    int getValue(KRAMessageIterator* it, KRASystemNode* node);
};
