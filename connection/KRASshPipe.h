// A local-command pipe whose program is the ssh client reaching the agent
// console of another node, with the password given through a script.
#pragma once

#include "common/Compiler.h"

#include "connection/KRALocalCommandPipe.h"
#include "connection/KRASshAddress.h"

#include <string>

class KRA_EXPORT KRASshPipe : public KRALocalCommandPipe {
public:
    KRASshPipe() {}
    // Removes the password script if ssh left it.
    ~KRASshPipe() override;

    // address must be a KRASshAddress. Asks for the remote command "binary"
    // unless the output form is fixed to text, writes the password script,
    // and starts ssh with SSH_ASKPASS (and DISPLAY) in its own environment.
    // 0, or -1 (last error set) when the address is refused, the key
    // directory is unsafe, or the script or the child cannot be made.
    int connect(KRAAddress& address) override;

    const KRASshAddress& getAddress() const { return m_address; }
    const std::string& getScriptPath() const { return m_scriptPath; }

private:
    std::string m_scriptPath;
    KRASshAddress m_address;
};
