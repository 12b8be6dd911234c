// The one way every part of the system reaches the node's VEs: an abstract
// access, chosen at start among the implementations registered at load, and
// the factories of fresh configurations and special VE objects.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"

#include <map>
#include <string>
#include <typeinfo>

class KRAVEDirect;

// Implementations register under their type name when their library loads
// (KRADeclareVEAccess); the program selects the default and the direct
// access by type. Objects returned by the getters and factories belong to
// the caller.
class KRA_EXPORT KRAVEAccess {
public:
    virtual ~KRAVEAccess() = default;

    // The node's VEs; null when the list cannot be read.
    virtual KRAVEList* getVEList() = 0;
    virtual KRAKRConfig* getKRConfig() = 0;
    // Null when the access does not know the VE.
    virtual KRAVECore* getVE(int veid) = 0;
    // 0 on success.
    virtual int saveKRConfig(const KRAKRConfig& config) = 0;
    // The flag goes to the implementation unchanged.
    virtual int saveVEConfig(int veid, const KRAVEConfig& config, bool flag) = 0;
    // The existing VE veid: the node's placeholder for 0, else this access's
    // VE, else the direct access's; null when neither shows it existing.
    virtual KRAVECore* resolveVE(int veid);
    // Prepares the implementation; 0 when ready.
    virtual int construct() = 0;

    // Selects the registered access of type as the default (and veaccess) or
    // as the direct access: 0, or -1 with the previous selection kept when
    // the type is not registered or its construct() fails.
    static int setDefaultAccess(const std::type_info& type);
    static int setDirectAccess(const std::type_info& type);
    // The selected direct access; null until the system layer's library
    // (libkrasys) registers and selects one as it loads. A program linked
    // with libkralib alone gets null: check before calling through it
    // (direct()->getVEConfigByPath(...) dereferences null). Reading and
    // rewriting a VE file needs no direct access: parseConfigFromStream and
    // serializeConfigToStream of KRAVEDirect are static.
    static KRAVEDirect* direct() { return DirectAccess; }

    // Fresh objects on fresh in-memory pairs; null when memory runs out.
    static KRAKRConfig* newKRConfig();
    static KRAVEConfig* newVEConfig();
    static KRARawConfig* newKRARawConfig();
    static KRAVECore* getDummyVE(int veid);
    static KRAVECore* getNewVE(int veid);

    // A new VE object for the lowest identifier not below start nor 101
    // that the VE list does not hold; only proposed, nothing is reserved.
    // Null when the list cannot be read.
    KRAVECore* getFreeVE(int start);
    int saveVEConfig(const KRAVECore& ve, bool flag) { return saveVEConfig(ve.veid(), ve, flag); }
    // Sets the type and saves the VE; the save's result.
    int changeVEType(KRAVECore& ve, const KRAVEType& type);

    // Registered implementations by type name; created by the first
    // registration, never cleared; the objects are not owned.
    static std::map<std::string, KRAVEAccess*>* DefaultAccessVocabulary;
    static std::map<std::string, KRAVEDirect*>* DirectAccessVocabulary;
    static KRAVEAccess* DefaultAccess;
    static KRAVEDirect* DirectAccess;
};

// The selected default access; null until the first setDefaultAccess.
extern KRA_EXPORT KRAVEAccess* veaccess;

// A static object of this type registers T as a default access candidate.
template <class T>
class KRADeclareVEAccess : public T {
public:
    KRADeclareVEAccess()
    {
        if (KRAVEAccess::DefaultAccessVocabulary == nullptr)
            KRAVEAccess::DefaultAccessVocabulary = new std::map<std::string, KRAVEAccess*>;
        KRAVEAccess* access = this;
        (*KRAVEAccess::DefaultAccessVocabulary)[typeid(T).name()] = access;
        KRAVEAccess::DefaultAccess = access;
    }
};

// A VE that is about to be created: whether it exists is asked of veaccess
// on every call, not taken from its own state.
class KRA_EXPORT KRAVECoreNew : public KRAVECore {
public:
    KRAVECoreNew(int veid, KRAVMAccessBufs* bufs) : KRAVECore(veid, bufs) { state = 1; }
    KRAVECoreNew(const KRAVECoreNew& other) = default;
    KRAVECoreNew& operator=(const KRAVECoreNew&) = delete;

    KRAVECoreNew* copy() const override;
    bool isExisted() const override;
};

// The VE object that stands for the node itself: running, rooted at "/".
class KRA_EXPORT KRAVECoreDummy : public KRAVECore {
public:
    KRAVECoreDummy(int veid, KRAVMAccessBufs* bufs) : KRAVECore(veid, bufs) { state = 5; }
    KRAVECoreDummy(const KRAVECoreDummy& other) = default;
    KRAVECoreDummy& operator=(const KRAVECoreDummy&) = delete;

    KRAVECoreDummy* copy() const override;
    const char* getVERoot() const override { return "/"; }
    const char* getVEPrivate() const override { return "/"; }
};
