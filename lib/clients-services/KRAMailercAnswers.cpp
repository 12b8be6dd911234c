/*
 * Reads the mail service operator's answers. Each list parser hands its element id and a per-item
 * reader to appendEach, and each reader fills one record from the cursor's children. Optional
 * children leave a field untouched when absent, while a missing required one makes the reader
 * return -1. Base64 fields pass through readBase64, which wipes its local decoded copy after
 * assigning it.
 */
#include "lib/clients-services/KRAMailercAnswers.h"

#include "lib/clients-services/KRAMailRecords.h"
#include "lib/clients-services/internal/AppendEach.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/internal/SecretText.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_clients;

namespace {

// Child id's Base64 text decoded into *field when present; an absent child
// keeps it. True when it was read. The decoded copy may be a password, so
// it does not linger in freed memory.
bool readBase64(KRAMessageIterator* it, int id, std::string* field)
{
    std::string text;
    // Reading into a local first keeps *field unchanged when the child is missing or cannot be
    // read.
    if (it->getValueBase64(&text, id) != 0)
        return false;
    *field = text;
    wipeText(text);
    return true;
}

void readText(KRAMessageIterator* it, int id, std::string* field)
{
    std::string text;
    if (it->getValue(&text, id) == 0)
        *field = text;
}

// The "exclude" at the cursor, added only when it names a sender or a
// subject: an empty one excludes nothing.
void readExclude(KRAMessageIterator* it, KRAMailBox::Autoresponder& responder)
{
    std::pair<std::string, std::string> exclude;
    bool sender = readBase64(it, EL_FROM, &exclude.first);
    bool subject = readBase64(it, EL_SUBJECT, &exclude.second);
    // Example: an exclude holding only a subject gives the pair (empty, subject).
    if (sender || subject)
        responder.exclude.push_back(exclude);
}

// The "autoresponder" at the cursor; its "enable" is required.
int readAutoresponder(KRAMessageIterator* it, KRAMailBox::Autoresponder& responder)
{
    // A missing enable fails the whole mailbox; when from or message is absent, that field stays
    // as it was.
    if (it->getValue(&responder.enable, EL_ENABLE) != 0)
        return -1;
    readBase64(it, EL_FROM, &responder.from);
    readBase64(it, EL_MESSAGE, &responder.message);
    return forEachChild(it, EL_EXCLUDE, [&] {
        readExclude(it, responder);
        return 0;
    });
}

int readMBox(KRAMessageIterator* it, KRAMailBox& mbox)
{
    if (it->getValue(&mbox.name, EL_MBOX) != 0 || readWholeInt(it, EL_SIZE, &mbox.size) != 0)
        return -1;
    // Without an autoresponder the mailbox is complete and mbox.autoresponder is left untouched.
    if (!hasChild(it, EL_AUTORESPONDER))
        return 0;
    return inChild(it, EL_AUTORESPONDER, [&] { return readAutoresponder(it, mbox.autoresponder); });
}

int readForward(KRAMessageIterator* it, KRAEMailForward& forward)
{
    if (it->getValue(&forward.origin, EL_ORIGIN) != 0)
        return -1;
    return forEachChild(it, EL_DESTINATION, true, [&] {
        std::string destination;
        it->getValue(&destination, 0);
        forward.destinations.push_back(destination);
        return 0;
    });
}

int readDomain(KRAMessageIterator* it, std::string& name)
{
    return it->getValue(&name, EL_NAME);
}

} // namespace

int KRAEMailForwardListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return appendEach(reply, EL_FORWARD, m_forwards, readForward);
}

int KRAMailBoxListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return appendEach(reply, EL_MBOX, m_mboxes, readMBox);
}

int KRAMailListInfoListParser::parse(KRAMessageIterator* it, KRAMailListInfo& mlist)
{
    if (it->getValue(&mlist.name, EL_NAME) != 0)
        return -1;
    // subscribers is optional: its result is ignored, so an absent count keeps the old value.
    readWholeInt(it, EL_SUBSCRIBERS, &mlist.subscribers);
    // owner is read after the count, so a missing owner fails after name and count have already
    // been written.
    return it->getValue(&mlist.owner, EL_OWNER) == 0 ? 0 : -1;
}

int KRAMailListInfoListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // The two overloads share a name, so the explicit function pointer type selects the static
    // one.
    int (*readList)(KRAMessageIterator*, KRAMailListInfo&) = &KRAMailListInfoListParser::parse;
    return appendEach(reply, EL_MLIST, m_mlists, readList);
}

int KRAMailListInfoExParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Returns 0 rather than -1, so the call succeeds without data.
    if (!hasChild(reply, EL_MLIST))
        return 0;
    return inChild(reply, EL_MLIST, [&] {
        if (KRAMailListInfoListParser::parse(reply, m_mlist) != 0)
            return -1;
        // These texts are optional and each absent one keeps its value; the two passwords also go
        // through the wiping reader.
        readBase64(reply, EL_INTRO, &m_mlist.intro);
        readBase64(reply, EL_ADMIN_PASSWORD, &m_mlist.admin_password);
        readBase64(reply, EL_APPROVE_PASSWORD, &m_mlist.approve_password);
        readBase64(reply, EL_SUBJECT_PREFIX, &m_mlist.subject_prefix);
        readBase64(reply, EL_MESSAGE_FRONTER, &m_mlist.message_fronter);
        readBase64(reply, EL_MESSAGE_FOOTER, &m_mlist.message_footer);
        // The policy is read as plain text, matching how the writer sends it without encoding.
        readText(reply, EL_SUBSCRIBE_POLICY, &m_mlist.subscribe_policy);
        return 0;
    });
}

int KRADomainListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return appendEach(reply, EL_DOMAIN, m_domains, readDomain);
}
