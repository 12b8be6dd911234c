#include "lib/clients-services/KRAMailcAnswers.h"

#include "lib/clients-services/KRAMailTemplate.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_clients;

KRAMailTemplateNameListParser::KRAMailTemplateNameListParser(std::vector<std::string>& names)
    : KRASimpleTypeListParser<std::string>(names, EL_NAME, false)
{}

int KRAMailTemplateNameListParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    if (reply->seek(EL_MAIL_TEMPLATE_LIST) != 0)
        return -1;
    int result = KRASimpleTypeListParser<std::string>::parse(context, reply);
    reply->seekUp();
    return result;
}

int KRAMailTemplateListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, EL_MAIL_TEMPLATE, [&] {
        KRAMailTemplate item;
        if (reply->getValue(&item.name, EL_NAME) != 0 ||
            reply->getValueBase64(&item.body, EL_BODY) != 0)
            return -1;
        item.read_only = hasChild(reply, EL_READ_ONLY);
        m_templates.push_back(item);
        return 0;
    });
}
