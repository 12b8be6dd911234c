// The fixed local-command address of the agent's console program, run
// inside VE 1 by the platform's control tool.
#pragma once

#include "common/Compiler.h"
#include "connection/KRALocalCommandAddress.h"

class KRA_EXPORT KRAConCommandAddress : public KRALocalCommandAddress {
public:
    KRAConCommandAddress() {}
    ~KRAConCommandAddress() override {}

    // Empty: the program runs on this machine.
    std::string getAddress() override;
    // "<krctl> exec 1 <kracon>"; extra is ignored. For logs only.
    std::string getCommand(const std::string& extra) override;
    // {krctl, "exec", "1", kracon}; extra is ignored. Always 0.
    int getArguments(const std::string& extra, std::vector<std::string>& argv) override;
};
