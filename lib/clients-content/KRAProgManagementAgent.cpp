#include "lib/clients-content/KRAProgManagementAgent.h"

#include "lib/clients-content/KRAProgMExecOutputParser.h"
#include "lib/clients-content/KRAProgMExecParams.h"
#include "lib/clients-content/SerializeBase64Value.h"
#include "lib/clients-content/internal/AccountElements.h"
#include "lib/request/KRAOKParser.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_accounts;

namespace {

// An empty marker element under the cursor.
void putFlag(KRAMessageIterator* it, int id)
{
    if (it->newChild(id, 0) == 0)
        it->seekUp();
}

void putBytesIfAny(KRAMessageIterator* it, int id, const std::string& bytes)
{
    if (!bytes.empty())
        it->putValueBase64(bytes, id);
}

// "cred", always present: the user by name or else by id, the groups by
// name or else by id, root and working directory and the umask.
void writeCredentials(KRAMessageIterator* it, const KRAProgMExecParams& params)
{
    if (it->newChild(EL_CRED, 0) != 0)
        return;
    if (!params.user.empty())
        it->putValue(params.user, EL_USER);
    else if (params.uid != -1)
        it->putValue(params.uid, EL_UID);
    if (!params.groups.empty())
        std::for_each(params.groups.begin(), params.groups.end(), SerializeValue(*it, EL_GROUP));
    else
        std::for_each(params.gids.begin(), params.gids.end(), SerializeValue(*it, EL_GID));
    putBytesIfAny(it, EL_CHROOT, params.chroot);
    putBytesIfAny(it, EL_CHDIR, params.chdir);
    if (params.umask != -1)
        it->putValue(params.umask, EL_UMASK);
    it->seekUp();
}

// "stdio", only when something is asked of the program's streams.
void writeStdio(KRAMessageIterator* it, const KRAProgMExecParams& params)
{
    if (params.input.empty() && !params.wantOutput && !params.wantError)
        return;
    if (it->newChild(EL_STDIO, 0) != 0)
        return;
    putBytesIfAny(it, EL_INPUT, params.input);
    if (params.wantOutput)
        putFlag(it, EL_OUTPUT);
    if (params.wantError)
        putFlag(it, EL_ERROR);
    it->seekUp();
}

} // namespace

KRAProgManagementAgent::KRAProgManagementAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAProgManagement>(node, "progm")
{}

KRAProgManagementAgent::~KRAProgManagementAgent()
{}

int KRAProgManagementAgent::exec(int veid, const KRAProgMExecParams& params,
                                 KRAProgMExecOutput* output)
{
    // Stream mode: the request stays open after "ok", so a synchronous
    // call would wait for ever.
    if (!output && requireAsyncHandler() != 0)
        return -1;
    KRAMessageIteratorPtr it(beginCommand(EL_EXEC, 0));
    if (it) {
        it->putValue(veid, EL_VEID);
        std::for_each(params.argv.begin(), params.argv.end(), SerializeBase64Value(*it, EL_ARGV));
        std::for_each(params.envp.begin(), params.envp.end(), SerializeBase64Value(*it, EL_ENVP));
        writeCredentials(it.get(), params);
        if (output)
            writeStdio(it.get(), params);
        else
            putFlag(it.get(), EL_STREAM_MODE);
    }
    if (output)
        return endCommandWithAnswer(new KRAProgMExecOutputParser(*output));
    // Stream mode: the "ok" of the start keeps the request open.
    return endCommandWithAnswer(new KRAOKParser(true));
}
