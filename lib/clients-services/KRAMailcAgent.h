// The client proxy of the mail templates and the mail relay of a node:
// every call becomes one command to the operator "mailc" on the proxy's
// node. Unlike the mail service client, the commands name no VE.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAMailc.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAMailTemplate;
class KRANodeGeneric;

class KRA_EXPORT KRAMailcAgent : public KRARequestModificatorImpl<KRAMailc>,
                                 public virtual KRAMailc {
public:
    explicit KRAMailcAgent(KRANodeGeneric* node);
    ~KRAMailcAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null output is refused with -6 (also the last error) and nothing is
    // sent. Answers are appended to the caller's lists, which must outlive
    // the request.
    int mailTemplateList(std::vector<std::string>* names) override;
    // An empty name asks for every template.
    int getMailTemplate(std::vector<KRAMailTemplate>* templates, const std::string& name) override;
    // The read-only mark of mailTemplate is not sent: the operator keeps it.
    int setMailTemplate(const KRAMailTemplate& mailTemplate) override;
    int removeMailTemplate(const std::string& name) override;
    int setRelay(const std::string& relay) override;
    int getRelay(std::string* relay) override;

    KRAMailc* getThis() override { return this; }

private:
    // A command holding one plain text child.
    int sendText(int command, int id, const std::string& text);
};
