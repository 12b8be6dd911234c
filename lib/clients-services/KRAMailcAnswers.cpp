/*
 * Reads the mail template operator's answers into the caller's vectors. One parser steps into the
 * name list and reuses the generic reader of plain string lists. The other appends each template
 * element through a per-item reader.
 */
#include "lib/clients-services/KRAMailcAnswers.h"

#include "lib/clients-services/KRAMailTemplate.h"
#include "lib/clients-services/internal/AppendEach.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_clients;

KRAMailTemplateNameListParser::KRAMailTemplateNameListParser(std::vector<std::string>& names)
    : KRASimpleTypeListParser<std::string>(names, EL_NAME, false)
{}

int KRAMailTemplateNameListParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    // The names sit one level down, so the cursor enters the list first; a missing list fails
    // before anything is appended.
    if (reply->seek(EL_MAIL_TEMPLATE_LIST) != 0)
        return -1;
    int result = KRASimpleTypeListParser<std::string>::parse(context, reply);
    // Climbs back whatever the inner result was, so the cursor ends where it started.
    reply->seekUp();
    return result;
}

int KRAMailTemplateListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return appendEach(reply, EL_MAIL_TEMPLATE, m_templates,
                      [](KRAMessageIterator* it, KRAMailTemplate& item) {
                          if (it->getValue(&item.name, EL_NAME) != 0 ||
                              it->getValueBase64(&item.body, EL_BODY) != 0)
                              return -1;
                          item.read_only = hasChild(it, EL_READ_ONLY);
                          return 0;
                      });
}
