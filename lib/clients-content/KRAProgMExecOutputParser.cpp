/*
 * Reads the status and the base64 output of an "exec" element, using a cursor separate from the
 * reply's.
 */
#include "lib/clients-content/KRAProgMExecOutputParser.h"

#include "lib/clients-content/KRAProgMExecOutput.h"
#include "lib/clients-content/internal/AccountElements.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>

using namespace kralib_accounts;

int KRAProgMExecOutputParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // A new iterator leaves the reply's own cursor where it was. No iterator or no "exec" element
    // returns 0 and leaves the record untouched.
    KRAMessageIteratorPtr exec(reply->newIterator());
    if (!exec || exec->firstChild(EL_EXEC) != 0)
        return 0;
    int status = 0;
    if (exec->getValue(&status, EL_STATUS) == 0)
        output.status = status;
    // The program's output is data: kept as it came, never formatted.
    std::string text;
    if (exec->getValueBase64(&text, EL_OUTPUT) == 0)
        output.output = text;
    return 0;
}
