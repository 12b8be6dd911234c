// The records of the mail service of a VE: address forwards, mailboxes with
// their autoresponders, and mailing lists in their short and full forms.
// Mailboxes and full lists carry passwords, which are wiped from memory
// whenever the record lets go of them.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <utility>
#include <vector>

class KRA_EXPORT KRAEMailForward {
public:
    std::string origin;
    std::vector<std::string> destinations;
};

class KRA_EXPORT KRAMailBox {
public:
    // The automatic answer to mail arriving in the box; senders or subjects
    // listed in exclude get none.
    class KRA_EXPORT Autoresponder {
    public:
        bool enable = false;
        std::string message;
        std::string from;
        // (sender, subject) pairs; either part may be empty.
        std::vector<std::pair<std::string, std::string>> exclude;
    };

    KRAMailBox() = default;
    KRAMailBox(const KRAMailBox& other) = default;
    // Both wipe the password held before.
    KRAMailBox& operator=(const KRAMailBox& other);
    ~KRAMailBox();

    std::string name;
    // Only ever read from answers.
    int size = 0;
    std::string password;
    bool password_crypted = false;
    Autoresponder autoresponder;
};

class KRA_EXPORT KRAMailListInfo {
public:
    std::string name;
    std::string owner;
    int subscribers = 0;
};

class KRA_EXPORT KRAMailListInfoEx : public KRAMailListInfo {
public:
    KRAMailListInfoEx() = default;
    KRAMailListInfoEx(const KRAMailListInfoEx& other) = default;
    // Both wipe the two passwords held before.
    KRAMailListInfoEx& operator=(const KRAMailListInfoEx& other);
    ~KRAMailListInfoEx();

    std::string intro;
    std::string admin_password;
    std::string approve_password;
    std::string subject_prefix;
    std::string subscribe_policy;
    std::string message_fronter;
    std::string message_footer;
};
