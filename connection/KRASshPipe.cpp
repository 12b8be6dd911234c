/*
 * Runs the ssh client as a local-command pipe. It copies the ssh address, checks its fields,
 * writes a fresh password script and starts ssh with an environment that points at that script.
 * The script path is kept so that the destructor can remove a script that ssh left behind.
 */
#include "connection/KRASshPipe.h"

#include "common/ErrorMessage.h"

#include <unistd.h>

KRASshPipe::~KRASshPipe()
{
    if (!m_scriptPath.empty())
        unlink(m_scriptPath.c_str());
}

int KRASshPipe::connect(KRAAddress& address)
{
    KRASshAddress* ssh = dynamic_cast<KRASshAddress*>(&address);
    if (!ssh) {
        setErrorMessage("an ssh pipe needs an ssh address");
        return -1;
    }
    if (isConnected()) {
        setErrorMessage("the pipe is already connected");
        return -1;
    }
    m_address = *ssh;
    // Binary packets are requested unless the output form is fixed to text.
    m_address.binary = isBinaryOutput() || !isFormFixed();
    // Refuse a bad host or user before anything is written or started.
    std::vector<std::string> argv;
    if (m_address.getArguments("", argv) != 0)
        return -1;
    if (!m_scriptPath.empty())
        unlink(m_scriptPath.c_str());
    if (m_address.generateAskPass(m_scriptPath) != 0)
        return -1;
    if (start(m_address, KRASshAddress::askPassEnvironment(m_scriptPath)) == 0)
        return 0;
    // The start failed, so the script is removed and the path cleared, and the destructor then has
    // nothing to unlink.
    unlink(m_scriptPath.c_str());
    m_scriptPath.clear();
    return -1;
}
