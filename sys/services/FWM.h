// A VE's firewall switched on and off and its rules applied, all with
// iptables run inside the VE: three chains of its own (KR_INPUT, KR_OUTPUT,
// KR_FORWARD), each entered from the head of its built-in chain behind an
// accept of ICMP, hold the rules of the VE's list (FWConfig). The firewall
// is on when the built-in chains' policy is DROP. After every change the
// VE's iptables state is saved with its own init script.
//
// A command's result tells three outcomes apart: abnormal (it did not start,
// the VE is not running, or it died of a signal), refused (a non-zero exit
// code) and success.
#pragma once

#include "common/Compiler.h"

#include "sys/services/FWConfig.h"

#include <memory>

class KRAVECore;

// The vectors of the chain commands, process-wide: the third word is the
// chain, which setChain puts in before each run. Null-terminated.
extern "C" {
KRA_EXPORT extern const char* req_enable[];
KRA_EXPORT extern const char* req_disable[];
KRA_EXPORT extern const char* req_clear[];
KRA_EXPORT extern const char* req_save[];
}

class KRA_EXPORT FWM {
public:
    // The VE is referenced, not copied: it must outlive the object.
    explicit FWM(const KRAVECore& ve);
    virtual ~FWM();
    FWM(const FWM&) = delete;
    FWM& operator=(const FWM&) = delete;

    // -2 for a VE not running; else the rule list is made and read (0, -3
    // or -11), and kept even when the reading failed.
    int init();
    // The list into the rules file: 0, -3 or -12; -1 before init.
    int saveConfig();

    // Each -1 before init. enable: the own chains flushed, the rules
    // applied, policies DROP (-4 at a rule the tool refuses, whose name is
    // then the last error text and the firewall is switched off with the
    // list kept; -5); with force 0 nothing is done when the firewall is on.
    int enable(int force);
    // The list emptied, the own chains flushed, policies ACCEPT (-13).
    int disable();
    // *on from the policy of INPUT: 0, -7 (no chain header), -8.
    int isEnabled(int* on);
    // A rule applied (or taken out for allowed 0) and put in the list:
    // -9 for a new rule that is invalid or has a text holding a line break,
    // before anything runs; -4.
    int set(const FWRule& rule);
    // A rule taken out of its chain, then out of the list: -10, -4.
    int del(const FWRule& rule);
    // The list emptied and the own chains flushed (-13).
    int clear();

    // The own chains made anew, each with its jump behind the ICMP accept
    // (-14), then the rules applied again when the firewall is on.
    int initChains();
    // The table run for the chain; refused, the chains are made anew and it
    // runs again. 0 or -1.
    int setChain(const char** table, const char* chain);
    // The rule appended to its chain ("-A"), or deleted for allowed 0
    // ("-D", where a refusal means it was not there). 0 or -1.
    int setRule(const FWRule& rule);
    // The own chains flushed: 0 or -1 at the first failure.
    int clearChains();
    // The VE's iptables state saved by its init script: 0 or -15.
    int save(int unused);

    // Null before init.
    FWConfig* getConfig() { return m_config.get(); }

private:
    // The table run for each built-in chain, then the state saved: failure
    // at the first that fails, else save's result.
    int setPolicies(const char** table, int failure);
    // The firewall off with the list kept: chains flushed, policies ACCEPT,
    // state saved. 0, or the first failure's code.
    int switchOff();

    const KRAVECore& m_ve;
    std::unique_ptr<FWConfig> m_config;
    // Set while enable applies the rules: the chains it has initChains
    // make anew are not filled a second time from inside.
    bool m_applying = false;
};
