// The service manager of Debian-family VEs: services are the names under
// "/etc/init.d/", run levels come from and go to update-rc.d, and the state
// from the service's pid file tested against the node's processes. Reading
// one service or the list with states is refused, as the style has no
// listing tool for it.
#pragma once

#include "sys/services/SEMLinux.h"

class KRA_EXPORT SEMDebian : public SEMLinux {
public:
    SEMDebian();
    ~SEMDebian() override {}

    using SEMLinux::setLevels;
    int get(int, const char*, KRAService*) override { return -1; }
    int getList(int, std::vector<KRAService>*, bool, bool, bool, bool) override { return -2; }

    int getListInternal(const KRAVECore& ve, std::vector<KRAService>& list) override;
    int getLevels(const KRAVECore& ve, KRAService& service) override;
    int getStatusInternal(const KRAVECore& ve, KRAService& service) override;
    int setLevels(const KRAVECore& ve, const KRAService& service) override;
    int doActionInternal(const KRAVECore& ve, const KRAService& service,
                         const char* command) override;
};
