/*
 * Copy assignment and destruction of the mail records that hold passwords, wiping each old
 * password with wipeText before it is replaced or freed.
 */
#include "lib/clients-services/KRAMailRecords.h"

#include "lib/internal/SecretText.h"

using kralib_clients::wipeText;

// Member-wise, except that the old password is wiped before it goes.
KRAMailBox& KRAMailBox::operator=(const KRAMailBox& other)
{
    // Without this check wipeText would wipe the source's own password before it is copied.
    if (this == &other)
        return *this;
    name = other.name;
    size = other.size;
    wipeText(password);
    password = other.password;
    password_crypted = other.password_crypted;
    autoresponder = other.autoresponder;
    return *this;
}

KRAMailBox::~KRAMailBox()
{
    wipeText(password);
}

KRAMailListInfoEx& KRAMailListInfoEx::operator=(const KRAMailListInfoEx& other)
{
    if (this == &other)
        return *this;
    // The base part (name, owner, subscribers) is copied first, then the list's own fields.
    KRAMailListInfo::operator=(other);
    intro = other.intro;
    wipeText(admin_password);
    admin_password = other.admin_password;
    wipeText(approve_password);
    approve_password = other.approve_password;
    subject_prefix = other.subject_prefix;
    subscribe_policy = other.subscribe_policy;
    message_fronter = other.message_fronter;
    message_footer = other.message_footer;
    return *this;
}

KRAMailListInfoEx::~KRAMailListInfoEx()
{
    wipeText(admin_password);
    wipeText(approve_password);
}
