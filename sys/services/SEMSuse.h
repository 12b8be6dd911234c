// The service manager of SuSE-family VEs: init scripts under "/etc/rc.d/",
// a status read whole ("running" anywhere), run levels set with
// chkconfig "--set".
#pragma once

#include "sys/services/SEMLinux.h"

class KRA_EXPORT SEMSuse : public SEMLinux {
public:
    SEMSuse();
    ~SEMSuse() override {}

    using SEMLinux::setLevels;
    int getStatusInternal(const KRAVECore& ve, KRAService& service) override;
    int setLevels(const KRAVECore& ve, const KRAService& service) override;
};
