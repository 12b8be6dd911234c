// Makes the local implementations that the request registry does not serve
// (service manager, users and groups, web-server control, processes,
// program management) and tells which service-manager flavour a VE needs
// from its distribution's marker files. One process-wide instance.
// It stands above every class it makes; objects returned belong to the
// caller.
#pragma once

#include "common/Compiler.h"

class KRASEM;
class KRAUGM;
class KRAVEInfo;
class KRAHTTPC;
class KRAProc;
class KRAVEAction;
class KRAProgManagement;

class KRA_EXPORT KRASystemFactory {
public:
    // The distribution flavour of a VE, which getSEM takes.
    enum OSDistributionType { OSOther = 0, OSDebian = 1, OSSuSE = 2 };

    virtual ~KRASystemFactory() = default;

    // defaultSystemFactory; never null, not the caller's.
    static KRASystemFactory* getSystemFactory();

    // 1: the Debian manager, 2: the SuSE one, any other value: the generic
    // manager on the init-script directory.
    KRASEM* getSEM(OSDistributionType type) const;
    KRAUGM* getUGM() const;
    // Null: the local VE information is a process-wide instance of its own.
    KRAVEInfo* getVEInfo() const { return nullptr; }
    KRAHTTPC* getHTTPC() const;
    KRAProc* getProc() const;
    // Null: the local VE actions come from the registry's local factory.
    KRAVEAction* getVEAction() const { return nullptr; }
    KRAProgManagement* getProgManagement() const;

    // Writes the VE's flavour to *type (SuSE when its marker is there, even
    // beside Debian's; 0 when neither is found) and returns 1. A null type:
    // 1 and nothing resolved. A VE the access does not know: 0 written, 0
    // returned, "VE#<id> does not exist" as the last error.
    int getPlatform(int veid, OSDistributionType* type) const;
};

extern KRA_EXPORT KRASystemFactory defaultSystemFactory;
