/*
 * Builds the commands of the mail service operator. Each public call opens a command through
 * beginCommand, which puts the VE id first, then writes its arguments as children and ends the
 * command either plainly or with a parser that fills the caller's output. sendText, sendMBox,
 * sendMList and ask share this sequence, and ask refuses a null output before anything is built.
 * The writers nest children and call seekUp to bring the cursor back, so later siblings land at
 * the right level.
 */
#include "lib/clients-services/KRAMailercAgent.h"

#include "lib/clients-services/KRAMailRecords.h"
#include "lib/clients-services/KRAMailercAnswers.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_clients;

namespace {

// Empty text is skipped entirely, so an empty field is absent from the command rather than sent as
// an empty element.
void putBase64IfSet(KRAMessageIterator* it, int id, const std::string& text)
{
    if (!text.empty())
        it->putValueBase64(text, id);
}

void putAutoresponder(KRAMessageIterator* it, const KRAMailBox::Autoresponder& responder)
{
    // When the child cannot be opened nothing is written and no seekUp follows, so the cursor
    // stays on the parent.
    if (it->newChild(EL_AUTORESPONDER, 0) != 0)
        return;
    // enable is always sent, as 0 or 1; the sender and the message are sent only when set.
    it->putValue(responder.enable ? 1 : 0, EL_ENABLE);
    putBase64IfSet(it, EL_FROM, responder.from);
    putBase64IfSet(it, EL_MESSAGE, responder.message);
    std::for_each(responder.exclude.begin(), responder.exclude.end(),
                  KRAMailercAgent::SerializeMBoxExclude(it));
    // Returns to the mailbox element, so later children are its siblings.
    it->seekUp();
}

// The subscriber list: an answer without any subscriber is broken.
class KRASubscriberListParser : public KRASimpleTypeListParser<std::string> {
public:
    // Passes true where the template name parser passes false; the class comment ties that flag to
    // an answer without subscribers being broken.
    explicit KRASubscriberListParser(std::vector<std::string>& subscribers)
        : KRASimpleTypeListParser<std::string>(subscribers, EL_SUBSCRIBER, true)
    {}
};

} // namespace

// Example: listMBox with an empty name and optional set sends only the VE id. getMList passes
// optional false, so an empty name still goes out as an empty name child. The parser is built on
// *out, so it writes into the caller's object.
template <class Parser, class Out>
int KRAMailercAgent::ask(int command, int veid, Out* out, int id, const std::string& text,
                         bool optional)
{
    // The answer would be written through the pointer on the loop thread.
    if (!out)
        return setInvalidParamsErr();
    // Returns -1 without creating a parser, so the output is left untouched.
    KRAMessageIteratorPtr it(beginCommand(command, veid));
    if (!it)
        return -1;
    if (!optional || !text.empty())
        it->putValue(text, id);
    return endCommandWithAnswer(new Parser(*out));
}

void KRAMailercAgent::SerializeMBoxExclude::operator()(
    const std::pair<std::string, std::string>& exclude)
{
    // Each pair becomes its own exclude child; a failed newChild drops only this pair.
    if (m_it->newChild(EL_EXCLUDE, 0) != 0)
        return;
    putBase64IfSet(m_it, EL_FROM, exclude.first);
    putBase64IfSet(m_it, EL_SUBJECT, exclude.second);
    m_it->seekUp();
}

void KRAMailercAgent::serializeMBox(KRAMessageIterator* it, const KRAMailBox& mbox)
{
    it->putValue(mbox.name, EL_MBOX);
    // Always, even empty: the operator tells "no password" from "unchanged"
    // by the element, not by its text.
    it->putValueBase64(mbox.password, EL_PASSWORD);
    // Sent only when true; false is expressed by leaving the element out.
    if (mbox.password_crypted)
        it->putValue(1, EL_PASSWORD_CRYPTED);
    putAutoresponder(it, mbox.autoresponder);
}

void KRAMailercAgent::serializeMList(KRAMessageIterator* it, const KRAMailListInfo& mlist)
{
    it->putValue(mlist.name, EL_NAME);
    it->putValue(mlist.owner, EL_OWNER);
    // A count of 0 is left out, the same as an unset field.
    if (mlist.subscribers != 0)
        it->putValue(mlist.subscribers, EL_SUBSCRIBERS);
}

void KRAMailercAgent::serializeMList(KRAMessageIterator* it, const KRAMailListInfoEx& mlist)
{
    // The short form goes first, so name, owner and count come before the texts.
    serializeMList(it, static_cast<const KRAMailListInfo&>(mlist));
    putBase64IfSet(it, EL_INTRO, mlist.intro);
    putBase64IfSet(it, EL_ADMIN_PASSWORD, mlist.admin_password);
    putBase64IfSet(it, EL_APPROVE_PASSWORD, mlist.approve_password);
    putBase64IfSet(it, EL_SUBJECT_PREFIX, mlist.subject_prefix);
    // A policy is a keyword of the operator, not free text.
    if (!mlist.subscribe_policy.empty())
        it->putValue(mlist.subscribe_policy, EL_SUBSCRIBE_POLICY);
    putBase64IfSet(it, EL_MESSAGE_FRONTER, mlist.message_fronter);
    putBase64IfSet(it, EL_MESSAGE_FOOTER, mlist.message_footer);
}

KRAMailercAgent::KRAMailercAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAMailerc>(node, "mailerc")
{}

KRAMailercAgent::~KRAMailercAgent()
{}

KRAMessageIterator* KRAMailercAgent::beginCommand(int command, int veid)
{
    // The base command gets 0 here; the VE id is written instead as the first child, before any
    // argument.
    KRAMessageIterator* it = KRARequest::beginCommand(command, 0);
    if (it)
        it->putValue(veid, EL_VEID);
    return it;
}

int KRAMailercAgent::sendText(int command, int veid, int id, const std::string& text)
{
    KRAMessageIteratorPtr it(beginCommand(command, veid));
    if (!it)
        return -1;
    it->putValue(text, id);
    return endCommand();
}

int KRAMailercAgent::sendMBox(int command, int veid, const KRAMailBox& mbox)
{
    KRAMessageIteratorPtr it(beginCommand(command, veid));
    if (!it)
        return -1;
    serializeMBox(it.get(), mbox);
    return endCommand();
}

int KRAMailercAgent::sendMList(int command, int veid, const KRAMailListInfoEx& mlist)
{
    KRAMessageIteratorPtr it(beginCommand(command, veid));
    if (!it)
        return -1;
    serializeMList(it.get(), mlist);
    return endCommand();
}

int KRAMailercAgent::addForward(int veid, const KRAEMailForward& forward)
{
    // Example: origin a with destinations b and c gives origin, destination, destination in that
    // order; an empty destination list sends the origin alone.
    KRAMessageIteratorPtr it(beginCommand(EL_ADD_FORWARD, veid));
    if (!it)
        return -1;
    it->putValue(forward.origin, EL_ORIGIN);
    std::for_each(forward.destinations.begin(), forward.destinations.end(),
                  SerializeValue(*it, EL_DESTINATION));
    return endCommand();
}

int KRAMailercAgent::removeForward(int veid, const std::string& origin)
{
    return sendText(EL_REMOVE_FORWARD, veid, EL_ORIGIN, origin);
}

int KRAMailercAgent::listForward(int veid, std::vector<KRAEMailForward>* forwards,
                                 const std::string& origin)
{
    // Passing true means an empty origin leaves out the origin child rather than sending it empty.
    return ask<KRAEMailForwardListParser>(EL_LIST_FORWARD, veid, forwards, EL_ORIGIN, origin, true);
}

int KRAMailercAgent::addMBox(int veid, const KRAMailBox& mbox)
{
    return sendMBox(EL_ADD_MBOX, veid, mbox);
}

int KRAMailercAgent::editMBox(int veid, const KRAMailBox& mbox)
{
    return sendMBox(EL_EDIT_MBOX, veid, mbox);
}

int KRAMailercAgent::removeMBox(int veid, const std::string& name)
{
    return sendText(EL_REMOVE_MBOX, veid, EL_MBOX, name);
}

int KRAMailercAgent::cleanMBox(int veid, const std::string& name)
{
    return sendText(EL_CLEAN_MBOX, veid, EL_MBOX, name);
}

int KRAMailercAgent::listMBox(int veid, std::vector<KRAMailBox>* mboxes, const std::string& name)
{
    return ask<KRAMailBoxListParser>(EL_LIST_MBOX, veid, mboxes, EL_MBOX, name, true);
}

int KRAMailercAgent::addMList(int veid, const KRAMailListInfoEx& mlist)
{
    return sendMList(EL_ADD_MLIST, veid, mlist);
}

int KRAMailercAgent::editMList(int veid, const KRAMailListInfoEx& mlist)
{
    return sendMList(EL_EDIT_MLIST, veid, mlist);
}

int KRAMailercAgent::removeMList(int veid, const std::string& name)
{
    return sendText(EL_REMOVE_MLIST, veid, EL_NAME, name);
}

int KRAMailercAgent::listMList(int veid, std::vector<KRAMailListInfo>* mlists,
                               const KRAMailListInfo* filter)
{
    // Checked here by hand because the optional filter is a whole record, which ask cannot write.
    if (!mlists)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(EL_LIST_MLIST, veid));
    if (!it)
        return -1;
    // A filter writes only the short form, so its name and owner go out even when empty.
    if (filter)
        serializeMList(it.get(), *filter);
    return endCommandWithAnswer(new KRAMailListInfoListParser(*mlists));
}

int KRAMailercAgent::getMList(int veid, const std::string& name, KRAMailListInfoEx* mlist)
{
    return ask<KRAMailListInfoExParser>(EL_GET_MLIST, veid, mlist, EL_NAME, name, false);
}

int KRAMailercAgent::addSubscriber(int veid, const std::string& mlist,
                                   const std::vector<std::string>& addresses)
{
    KRAMessageIteratorPtr it(beginCommand(EL_ADD_SUBSCRIBER, veid));
    if (!it)
        return -1;
    it->putValue(mlist, EL_MLIST);
    // One subscriber child per address, in order; an empty vector sends a command that names only
    // the list.
    std::for_each(addresses.begin(), addresses.end(), SerializeValue(*it, EL_SUBSCRIBER));
    return endCommand();
}

int KRAMailercAgent::removeSubscriber(int veid, const std::string& mlist,
                                      const std::string& address)
{
    KRAMessageIteratorPtr it(beginCommand(EL_REMOVE_SUBSCRIBER, veid));
    if (!it)
        return -1;
    it->putValue(mlist, EL_MLIST);
    it->putValue(address, EL_SUBSCRIBER);
    return endCommand();
}

int KRAMailercAgent::listSubscriber(int veid, const std::string& mlist,
                                    std::vector<std::string>* subscribers)
{
    // optional is false, so the list name is sent even when empty.
    return ask<KRASubscriberListParser>(EL_LIST_SUBSCRIBER, veid, subscribers, EL_MLIST, mlist,
                                        false);
}

int KRAMailercAgent::addDomain(int veid, const std::string& name)
{
    return sendText(EL_ADD_DOMAIN, veid, EL_NAME, name);
}

int KRAMailercAgent::listDomain(int veid, std::vector<std::string>* domains)
{
    // Id 0 with empty optional text: nothing follows the VE id.
    return ask<KRADomainListParser>(EL_LIST_DOMAIN, veid, domains, 0, std::string(), true);
}

int KRAMailercAgent::removeDomain(int veid, const std::string& name)
{
    return sendText(EL_REMOVE_DOMAIN, veid, EL_NAME, name);
}
