/*
 * Turns the support and check calls into operator commands. For check and fix, beginCommand scans
 * the check or fix table, and putPath writes each selected row's element path below the command
 * element, reusing parents already written. Calls with an output pass endCommandWithAnswer a
 * parser that fills the caller's object.
 */
#include "lib/clients-services/KRATBSAgent.h"

#include "lib/clients-services/KRATBSDataParser.h"
#include "lib/clients-services/KRATBSRecords.h"
#include "lib/clients-services/internal/MailElements.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_clients;

namespace {

// Each path runs from the outermost element down and ends with 0; its last id is written as a
// leaf.
const int kSSHConfig[] = {EL_SSH_CONFIG, 0};
const int kServicesState[] = {EL_SERVICES, EL_STATE, 0};
const int kDiskCorruption[] = {EL_DISKQUOTA, EL_CORRUPTION, 0};
const int kDiskOverusage[] = {EL_DISKQUOTA, EL_OVERUSAGE, 0};
const int kDiskReinit[] = {EL_DISKQUOTA, EL_REINIT, 0};
const int kFSMount[] = {EL_FS, EL_MOUNT, 0};
const int kFSUtil[] = {EL_FS, EL_UTIL, 0};
const int kExistence[] = {EL_TEMPLATE, EL_EXISTENCE, 0};
const int kConsistency[] = {EL_TEMPLATE, EL_CONSISTENCY, 0};
const int kVerify[] = {EL_TEMPLATE, EL_VERIFY, 0};
const int kResetPWDB[] = {EL_TEMPLATE, EL_RECOVER, EL_RESETPWDB, 0};
const int kClean[] = {EL_TEMPLATE, EL_RECOVER, EL_CLEAN, 0};
const int kSkipBackup[] = {EL_TEMPLATE, EL_RECOVER, EL_SKIPBACKUP, 0};
const int kIPUnique[] = {EL_NETWORK, EL_IP_UNIQUE, 0};
const int kPing[] = {EL_NETWORK, EL_PING, 0};
const int kARP[] = {EL_NETWORK, EL_ARP, 0};
const int kRoute[] = {EL_NETWORK, EL_ROUTE, 0};

const KRATBSAgent::Selector kCheckTable[] = {
    {0x1, kSSHConfig}, {0x2, kServicesState}, {0x4, kDiskCorruption}, {0x8, kDiskOverusage},
    {0x10, kFSMount},  {0x20, kFSUtil},       {0x40, kExistence},     {0x80, kConsistency},
    {0x100, kVerify},  {0x200, kIPUnique},    {0x400, kPing},         {0x800, kARP},
    {0x1000, kRoute},  {0, nullptr},
};

const KRATBSAgent::Selector kFixTable[] = {
    {0x1, kSSHConfig}, {0x2, kARP},         {0x4, kDiskReinit}, {0x8, kResetPWDB},
    {0x10, kClean},    {0x20, kSkipBackup}, {0, nullptr},
};

// Creates the row's path under the cursor's element, entering a child that
// an earlier row made instead of adding a second one, and climbs back.
void putPath(KRAMessageIterator* it, const int* path)
{
    // depth counts the levels entered, so the cursor climbs back exactly that far. Example:
    // kResetPWDB enters template (depth 1) and recover (depth 2), writes resetpwdb there and
    // climbs twice; a later kClean finds template and recover by seek and adds clean beside
    // resetpwdb.
    int depth = 0;
    for (; path[1] != 0; ++path, ++depth) {
        // When seek misses, the child is created; if that fails too, the loop stops with path[1]
        // nonzero, so no leaf is written and only the levels entered are climbed.
        if (it->seek(path[0]) != 0 && it->newChild(path[0], 0) != 0)
            break;
    }
    if (path[1] == 0)
        it->putChild(path[0], 0);
    for (; depth > 0; --depth)
        it->seekUp();
}

} // namespace

const KRATBSAgent::Selector* KRATBSAgent::checkTable()
{
    return kCheckTable;
}

const KRATBSAgent::Selector* KRATBSAgent::fixTable()
{
    return kFixTable;
}

KRATBSAgent::KRATBSAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRATBS>(node, "tbs")
{}

KRATBSAgent::~KRATBSAgent()
{}

KRAMessageIterator* KRATBSAgent::beginCommand(int command, int veid, int mask, bool check)
{
    KRAMessageIterator* it = KRARequest::beginCommand(command, 0);
    if (!it)
        return nullptr;
    it->putValue(veid, EL_VEID);
    // mask is tested as unsigned, so a negative int still selects by its bits, and bits with no
    // row are skipped. Example: mask 0x41 with check set writes ssh_config and template/existence.
    for (const Selector* row = check ? kCheckTable : kFixTable; row->path; ++row) {
        if (uint32_t(mask) & row->bit)
            putPath(it, row->path);
    }
    return it;
}

int KRATBSAgent::check(int veid, int mask, KRATBSData* data)
{
    KRAMessageIteratorPtr it(beginCommand(EL_CHECK, veid, mask, true));
    if (!it)
        return -1;
    // Without a record the command is still sent, but its answer is not read.
    if (!data)
        return endCommand();
    return endCommandWithAnswer(new KRATBSDataParser(*data));
}

int KRATBSAgent::fix(int veid, int mask, const std::string& password)
{
    // Decided before anything is begun: a refused fix must leave neither a
    // half-built command in the thread's packet nor one in an open
    // transaction.
    bool reset = (uint32_t(mask) & kResetPasswordDB) != 0;
    // One comparison refuses both mismatches: the reset bit without a password and a password
    // without the reset bit.
    if (reset == password.empty()) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand(EL_FIX, veid, mask, false));
    if (!it)
        return -1;
    // beginCommand leaves the cursor on the command element, so these seeks enter the template and
    // recover elements that putPath made, and the password lands beside resetpwdb; if either seek
    // fails, no password is written.
    if (reset && it->seek(EL_TEMPLATE) == 0 && it->seek(EL_RECOVER) == 0)
        it->putValueBase64(password, EL_PASSWORD);
    return endCommand();
}

int KRATBSAgent::setSupportChannelKey(const std::string& key)
{
    KRAMessageIteratorPtr it(KRARequest::beginCommand(EL_SUPPORT_CHANNEL, 0));
    if (!it)
        return -1;
    it->putValueBase64(key, EL_KEY);
    return endCommand();
}

int KRATBSAgent::getSupportChannelKeyStatus(int* status)
{
    if (!status)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(KRARequest::beginCommand(EL_SUPPORT_CHANNEL, 0));
    if (!it)
        return -1;
    return endCommandWithAnswer(new KRASimpleTypeParser<int>(*status, EL_STATUS));
}

int KRATBSAgent::problemReport(const KRAProblemReport& report, std::string* requestId)
{
    if (!requestId)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(KRARequest::beginCommand(EL_PROBLEM_REPORT, 0));
    if (!it)
        return -1;
    it->putValueBase64(report.name, EL_NAME);
    it->putValueBase64(report.company, EL_COMPANY);
    it->putValueBase64(report.email, EL_EMAIL);
    it->putValueBase64(report.subject, EL_SUBJECT);
    it->putValueBase64(report.problem_description, EL_PROBLEM_DESCRIPTION);
    return endCommandWithAnswer(new KRAString64BaseParser(*requestId, EL_REQUEST_ID));
}
