// The rules of a VE's firewall as the VE keeps them in its rules file
// "/etc/fwm.conf": the rule record with its address and port records, the
// file's text form (one "%keyword value" line per field, an empty line after
// each rule) and the in-memory list of one VE that is read from the file,
// edited and written back. Every file operation resolves its path inside the
// VE's root (VEFm), so links of the VE never lead out of it, and the file is
// replaced whole: a failed write leaves the old one.
#pragma once

#include "common/Compiler.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

class KRAVECore;

struct KRA_EXPORT FWNetAddress {
    std::string address; // empty: any
    std::string mask;    // mask or prefix length; empty: none

    bool operator==(const FWNetAddress& other) const
    {
        return address == other.address && mask == other.mask;
    }
};

struct KRA_EXPORT FWPortRange {
    int first = -1; // -1: any
    int last = -1;  // -1: a single port

    bool operator==(const FWPortRange& other) const
    {
        return first == other.first && last == other.last;
    }
};

struct KRA_EXPORT FWRule {
    std::string name;            // free text; the error text when the rule cannot be applied
    int allowed = -1;            // -1 unset (invalid), 0 listed but not in force, else in force
    std::string protocol;        // "tcp" or "udp"
    std::string chain;           // "KR_INPUT", "KR_OUTPUT" or "KR_FORWARD"
    std::string policy;          // "ACCEPT", "DROP" or "REJECT"
    std::string inputInterface;  // empty: any
    std::string outputInterface; // empty: any
    FWNetAddress destinationAddress;
    FWNetAddress sourceAddress;
    FWPortRange destinationPorts;
    FWPortRange sourcePorts;

    // Chain, protocol and policy among the known words and allowed set.
    bool isValid() const;
};

// Identity: every field but allowed, so a rule switched on or off is the same rule.
KRA_EXPORT bool operator==(const FWRule& a, const FWRule& b);
// One rule as its block of lines, followed by an empty line. A rule with a
// text holding a line feed is not written: the stream fails.
KRA_EXPORT std::ostream& operator<<(std::ostream& out, const FWRule& rule);
// Reads the next rule; the stream is good when it is valid, failed when not,
// and at its end (no rule read) when no "%" line was left.
KRA_EXPORT std::istream& operator>>(std::istream& in, FWRule& rule);

class KRA_EXPORT FWConfig {
public:
    explicit FWConfig(const KRAVECore& ve) : m_ve(ve) {}
    virtual ~FWConfig() = default;
    FWConfig(const FWConfig&) = delete;
    FWConfig& operator=(const FWConfig&) = delete;

    // "/etc/fwm.conf", with "/etc/" made in the VE when missing: 0 or -1.
    int getFWMConfPath(std::string& path);
    // Appends the file's rules: 0 (a missing file too), -3, or -11 (the file
    // cannot be opened, or a rule cannot be read: the file is then kept as
    // "/etc/fwm.conf.bad" and rewritten with the rules before the bad one).
    int checkOut();
    // Replaces the file by the list: 0, -3, or -12 with the old file intact
    // (also when a rule of the list cannot be written).
    int checkIn();
    // The cursor on the first equal rule: 0, or -1 when there is none.
    int seek(const FWRule& rule);
    // Takes over allowed into the equal rule, else appends a valid rule: 0,
    // or -9 for a new rule that is not valid or has a text holding a line
    // feed or a carriage return (the list stays as it was).
    int set(const FWRule& rule);
    // Removes the first equal rule: 0, or -10.
    int del(const FWRule& rule);
    int clear();

    std::vector<FWRule>& rules() { return m_rules; }
    const std::vector<FWRule>& rules() const { return m_rules; }
    // The rule seek found; valid until the list changes.
    size_t cursor() const { return m_cursor; }
    void setCursor(size_t cursor) { m_cursor = cursor; }

private:
    const KRAVECore& m_ve;
    std::vector<FWRule> m_rules;
    size_t m_cursor = 0;
};
