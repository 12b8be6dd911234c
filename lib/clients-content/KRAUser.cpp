#include "lib/clients-content/KRAUser.h"

#include "lib/internal/SecretText.h"

using kralib_clients::wipeText;

// Member-wise, except that the old password is wiped before it goes.
KRAUser& KRAUser::operator=(const KRAUser& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    initialGroup = other.initialGroup;
    groups = other.groups;
    uid = other.uid;
    shell = other.shell;
    wipeText(password);
    password = other.password;
    homeDir = other.homeDir;
    comment = other.comment;
    veList = other.veList;
    return *this;
}

KRAUser::~KRAUser()
{
    wipeText(password);
}
