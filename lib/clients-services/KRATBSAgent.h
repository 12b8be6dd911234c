// The client proxy of the support and check operator: every call becomes
// one command to the operator "tbs" on the proxy's node. It runs chosen
// diagnostic checks of a VE, repairs chosen problems, sets and queries the
// node's support-channel key and files problem reports. The checks and
// repairs are chosen by bit masks whose bits name the rows of two constant
// tables; the row's path of elements selects the check in the command.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRATBS.h"

#include <cstdint>
#include <string>

class KRAMessageIterator;
class KRANodeGeneric;
class KRAProblemReport;
class KRATBSData;

class KRA_EXPORT KRATBSAgent : public KRARequestModificatorImpl<KRATBS>, public virtual KRATBS {
public:
    // One selectable check or repair: its bit and the path of element ids
    // that selects it, ended by 0. A table ends with a row whose path is
    // null.
    struct Selector {
        uint32_t bit;
        const int* path;
    };

    // Check bits: 0x1 ssh_config, 0x2 services/state, 0x4 and 0x8
    // diskquota/corruption and overusage, 0x10 and 0x20 fs/mount and util,
    // 0x40 to 0x100 template/existence, consistency and verify, 0x200 to
    // 0x1000 network/ip_unique, ping, arp and route.
    static const Selector* checkTable();
    // Repair bits: 0x1 ssh_config, 0x2 network/arp, 0x4 diskquota/reinit,
    // 0x8, 0x10 and 0x20 template/recover/resetpwdb, clean and skipbackup.
    static const Selector* fixTable();
    // The bits of the check table: the only ones an answer sets in mask.
    static constexpr uint32_t kCheckBits = 0x1FFF;
    // The repair that needs the password.
    static constexpr uint32_t kResetPasswordDB = 0x8;

    explicit KRATBSAgent(KRANodeGeneric* node);
    ~KRATBSAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null output (except the record of check) is refused with -6
    // (also the last error) and nothing is sent. Bits no row names are ignored.
    // data (may be null) must outlive the request; it is only added to.
    int check(int veid, int mask, KRATBSData* data) override;
    // password is given exactly when mask holds kResetPasswordDB; otherwise
    // -1 (last error -6) and nothing is begun, also inside a transaction.
    int fix(int veid, int mask, const std::string& password) override;
    int setSupportChannelKey(const std::string& key) override;
    // The operator's status is stored as it comes.
    int getSupportChannelKeyStatus(int* status) override;
    int problemReport(const KRAProblemReport& report, std::string* requestId) override;

    KRATBS* getThis() override { return this; }

    // Opens command with the VE id and the selector paths of the rows of
    // the check table (check set) or the fix table whose bit is in mask;
    // rows share their parents. The cursor stands on the command element;
    // null when no packet could be made.
    KRAMessageIterator* beginCommand(int command, int veid, int mask, bool check);
};
