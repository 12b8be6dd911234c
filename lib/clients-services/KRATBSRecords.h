// The records of the support and check operator: a problem report filed by
// a program, and what the chosen diagnostic checks of a VE found.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRATemplate.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Filled by the caller; every text travels as Base64.
class KRA_EXPORT KRAProblemReport {
public:
    std::string name;
    std::string company;
    std::string email;
    std::string subject;
    std::string problem_description;
};

// Results of the checks of one VE. The caller passes it with mask 0 and
// empty lists; an answer only adds to it. Each result sets its check's bit
// of KRATBSAgent::checkTable() in mask.
class KRA_EXPORT KRATBSData {
public:
    // An address that the ip_unique check found in use twice: beside the
    // address, either the VE holding it or the MAC address and interface
    // it was seen on.
    class KRA_EXPORT IPInfo {
    public:
        static constexpr int kNoVE = INT_MAX;

        std::string ip;
        int veid = kNoVE;
        std::string mac;
        std::string iface;
    };

    // One package the verify check reported, with the operator's message.
    class KRA_EXPORT TemplateVerify {
    public:
        std::string message;
        std::string name;
        std::string version;
    };

    uint32_t mask = 0;
    // Stored as the operator sends it.
    int veid = 0;
    bool permit_root = false;
    std::vector<KRAService> services;
    std::vector<IPInfo> ip_unique;
    // (address, message) pairs.
    std::vector<std::pair<std::string, std::string>> ping;
    std::vector<std::string> arp;
    std::vector<std::string> route;
    std::string diskquota_corruption;
    std::string diskquota_overusage;
    std::string fs_mount;
    std::string fs_util;
    KRAOffsetArray<KRATemplate> template_existence;
    KRAOffsetArray<KRATemplate> template_consistency;
    std::vector<TemplateVerify> template_verify;
};
