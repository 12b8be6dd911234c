// The management interface of hardware node settings and information. Its
// client proxy sends every call to the operator "hwm". The operations keep
// their slot order, which is the contract between the client proxies, the
// local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/vptr_map.h"

#include <string>
#include <utility>
#include <vector>

// These types are only forward-declared because the interface names them solely through references
// and pointers.
class IDRangeArray;
class KRADirectKRConfigPacker;
class KRAHNPartition;
class KRAKRConfig;
class KRAKRNet;
class KRANetwork;
class KRARedirectService;
class KRASshKeys;
class KRASystemInfo;
class KRATemplate;
class KRAVEConfig;
template <class T>
class KRAOffsetArray;

// Virtual inheritance lets an implementation that reaches KRARequestModificator<KRAHWM> by more
// than one path hold a single base subobject.
class KRA_EXPORT KRAHWM : public virtual KRARequestModificator<KRAHWM>, public KRAFunctional {
public:
    // An implementation deleted through a KRAHWM pointer still runs its own destructor.
    ~KRAHWM() override {}

    // Slot order is the contract, so a new operation goes after setSshKeys. Inserting or
    // reordering declarations shifts every later slot between proxies and implementations.
    virtual int getVEIDList(IDRangeArray*) = 0;
    virtual int getKRConfig(KRADirectKRConfigPacker*) = 0;
    virtual int setKRConfig(const KRAKRConfig&) = 0;
    // The two migrate overloads each take their own slot in declaration order. Swapping them
    // changes which one a call reaches.
    virtual int migrate(const std::string&, const std::vector<std::pair<int, int>>&, bool, bool,
                        int, const std::string&) = 0;
    virtual int migrate(const std::string&, const KRAOffsetArray<KRATemplate>&, bool, bool,
                        int) = 0;
    virtual int getAgentSshKeys(KRASshKeys*) = 0;
    virtual int setAgentSshKeys(const KRASshKeys&) = 0;
    virtual int getDisk(std::vector<KRAHNPartition>*) = 0;
    virtual int getSystem(KRASystemInfo*) = 0;
    virtual int getNetwork(KRANetwork*) = 0;
    virtual int getLog(std::string*, bool, const std::string&, long, long, int) = 0;
    virtual int getKRNet(KRAKRNet*) = 0;
    virtual int setKRNet(const KRAKRNet&) = 0;
    // Declaration order also decides the slots of the sample configuration operations, so get,
    // set, del and rename keep this sequence.
    virtual int getSampleConf(vptr_map<std::string, KRAVEConfig>*, const std::vector<std::string>*,
                              bool) = 0;
    virtual int setSampleConf(const KRAVEConfig&, const std::string&, const std::string&, bool) = 0;
    virtual int delSampleConf(const std::string&) = 0;
    virtual int renameSampleConf(const std::string&, const std::string&, bool) = 0;
    virtual int getSplitConf(KRAVEConfig*, int) = 0;
    // Like every operation here, reboot returns an int status to its caller.
    virtual int reboot(bool) = 0;
    virtual int getRedirectServices(std::vector<KRARedirectService>*) = 0;
    virtual int setRedirectServices(const std::vector<KRARedirectService>&) = 0;
    virtual int getSshKeys(const std::string&, KRASshKeys*) = 0;
    virtual int setSshKeys(const std::string&, const KRASshKeys&) = 0;
};
