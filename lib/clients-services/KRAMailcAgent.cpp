/*
 * Turns the mail template and relay calls into commands to the operator "mailc", one command per
 * call. Calls that only send end with endCommand. Calls that read hand endCommandWithAnswer a
 * parser writing to the caller's output, whose pointer is checked before any command is begun.
 */
#include "lib/clients-services/KRAMailcAgent.h"

#include "lib/clients-services/KRAMailTemplate.h"
#include "lib/clients-services/KRAMailcAnswers.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_clients;

KRAMailcAgent::KRAMailcAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAMailc>(node, "mailc")
{}

KRAMailcAgent::~KRAMailcAgent()
{}

// Shared by commands carrying one plain text element; -1 when no packet could be made.
int KRAMailcAgent::sendText(int command, int id, const std::string& text)
{
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (!it)
        return -1;
    it->putValue(text, id);
    return endCommand();
}

int KRAMailcAgent::mailTemplateList(std::vector<std::string>* names)
{
    // The answer would be written through the pointer on the loop thread.
    if (!names)
        return setInvalidParamsErr();
    // The request carries nothing beyond the command.
    KRAMessageIteratorPtr it(beginCommand(EL_MAIL_TEMPLATE_LIST, 0));
    if (!it)
        return -1;
    return endCommandWithAnswer(new KRAMailTemplateNameListParser(*names));
}

int KRAMailcAgent::getMailTemplate(std::vector<KRAMailTemplate>* templates, const std::string& name)
{
    if (!templates)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(EL_GET_MAIL_TEMPLATE, 0));
    if (!it)
        return -1;
    // An empty name sends no name element.
    if (!name.empty())
        it->putValue(name, EL_NAME);
    return endCommandWithAnswer(new KRAMailTemplateListParser(*templates));
}

int KRAMailcAgent::setMailTemplate(const KRAMailTemplate& mailTemplate)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SET_MAIL_TEMPLATE, 0));
    if (!it)
        return -1;
    it->putValue(mailTemplate.name, EL_NAME);
    // The body goes Base64 and the name plain; read_only is never sent.
    it->putValueBase64(mailTemplate.body, EL_BODY);
    return endCommand();
}

int KRAMailcAgent::removeMailTemplate(const std::string& name)
{
    return sendText(EL_REMOVE_MAIL_TEMPLATE, EL_NAME, name);
}

int KRAMailcAgent::setRelay(const std::string& relay)
{
    return sendText(EL_SET_RELAY, EL_RELAY, relay);
}

int KRAMailcAgent::getRelay(std::string* relay)
{
    if (!relay)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(EL_GET_RELAY, 0));
    if (!it)
        return -1;
    // The answer's relay element is read into *relay.
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*relay, EL_RELAY));
}
