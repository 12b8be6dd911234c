/*
 * Installs the agent on another node over ssh and starts the local uninstall script. distribute
 * runs its steps in a fixed order: connectivity check, stopping an old agent, uploading the
 * configured items, the post-distribute script, key copying, and node-id mapping. Each remote
 * action opens its own pipe through runOnNewPipe or copyOnNewPipe, and the pipe is destroyed when
 * that helper returns. m_prefix is the state they share: uploadItems fills it from the
 * configuration, and every later step prepends it to remote paths, so those steps are only
 * meaningful after uploadItems within the same distribute.
 */
#include "sys/node/KRASystemSys.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/TemporaryFile.h"
#include "connection/KRASshAddress.h"
#include "connection/internal/KeyDirectory.h"
#include "lib/clients-ve/KRASystemNode.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAFunctionality.h"
#include "lib/request/KRAGlobalConfig.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRASshKeys.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRADistributionPipe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

const unsigned kTarOutputLimit = 100000;
// Mode for self-extracting archives, which must be executable because callRemoteScript runs them
// in place.
const int kProgramMode = 0755;
const int kArchiveMode = 0644;
// Mode for appended authorized_keys files, readable and writable only by the remote agent user.
const int kKeyMode = 0600;

// Every path spliced into a remote command line goes through this, so a prefix or name holding
// spaces stays one shell word.
std::string quoted(const std::string& text)
{
    return KeyDirectory::shellQuote(text);
}

// Overwrites the password of an address copy when the distribution ends.
class WipedPassword {
public:
    explicit WipedPassword(std::string& password) : m_password(password) {}
    // Binds to the caller's string by reference, so the address copy is wiped and not a duplicate
    // of it.
    ~WipedPassword()
    {
        // The volatile pointer keeps the zeroing stores from being dropped as dead writes before
        // clear().
        volatile char* bytes = &m_password[0];
        for (size_t i = 0; i < m_password.size(); ++i)
            bytes[i] = '\0';
        m_password.clear();
    }
    // A scope guard tied to one string, so copies are refused.
    WipedPassword(const WipedPassword&) = delete;
    WipedPassword& operator=(const WipedPassword&) = delete;

private:
    std::string& m_password;
};

} // namespace

KRASystemSys::~KRASystemSys()
{
    if (m_node)
        m_node->destroy();
}

// A failed create gives -1; otherwise runRemoteScript's result is returned as is, and auto_destroy
// closes the link on either path.
int KRASystemSys::runOnNewPipe(KRASshAddress& address, const char* command)
{
    auto_destroy<KRADistributionPipe> pipe(KRADistributionPipe::create(address));
    if (!pipe.get())
        return -1;
    return pipe->runRemoteScript(command);
}

int KRASystemSys::copyOnNewPipe(KRASshAddress& address, const std::string& local,
                                const std::string& remote, bool append, const char* owner, int mode)
{
    auto_destroy<KRADistributionPipe> pipe(KRADistributionPipe::create(address));
    if (pipe.get() &&
        pipe->copyFileToRemoteNode(local.c_str(), remote.c_str(), append, owner, mode) == 0)
        return 0;
    // A failed create and a failed copy both end here, with the same message and getErrorMessage's
    // reason appended.
    fsetLastError(-1, "copy to remote node \"%s\" -> \"%s\" : %s", local.c_str(), remote.c_str(),
                  getErrorMessage());
    return -1;
}

KRAConfiguration* KRASystemSys::readConfiguration(KRANode* node)
{
    KRAHWNodeManagementAgent agent(node);
    // auto_destroy frees the empty configuration when the agent fails; release() hands ownership
    // to the caller on success.
    auto_destroy<KRAConfiguration> configuration(new KRAConfiguration(nullptr));
    if (agent.getKRAConfiguration(configuration.get()) != 0) {
        fsetLastError(-1, "get kra config : %s", agent.getLastErrorStr());
        return nullptr;
    }
    return configuration.release();
}

int KRASystemSys::distribute(KRANode* node, const KRASystemNode& remote, std::string* nodeId)
{
    // Checked before any remote work, so a null nodeId never leaves a half-installed node.
    if (!nodeId) {
        fsetLastError(-1, "no place for the node identifier");
        return -1;
    }
    // A prefix left by an earlier distribution is not this one's.
    m_prefix.clear();
    // A local copy of the credentials, so the wipe below never touches remote.password.
    KRASshAddress address;
    address.host = remote.ip;
    address.user = remote.user;
    address.password = remote.password;
    address.keyType = 1; // ssh protocol 2
    // Declared after the password is copied in, so the copy is zeroed on every return path of
    // distribute.
    WipedPassword wiped(address.password);

    fthrowProgress("Checking ssh connectivity");
    // A harmless command that fails fast on wrong credentials or an unreachable host, before
    // anything changes remotely.
    if (runOnNewPipe(address, "echo \"OK\"") != 0) {
        fsetLastError(-1, "check ssh connectivity and credentials : %s@%s : %s",
                      remote.user.c_str(), remote.ip.c_str(), getErrorMessage());
        return -1;
    }
    // The old agent is stopped before its files are overwritten; uploadItems also sets m_prefix
    // for every step after it.
    if (doExistCheck(address) != 0 || uploadItems(address, node) != 0)
        return -1;
    fthrowProgress("Do postinstall actions");
    if (callRemoteScript(address, krasys_paths::kRemotePostDistribute, false) != 0 ||
        establishConnectivity(address) != 0 || getRemoteNodeId(remote.ip, node, nodeId) != 0)
        return -1;
    return 0;
}

int KRASystemSys::doExistCheck(KRASshAddress& address)
{
    fthrowProgress("Do exist check");
    auto_destroy<KRADistributionPipe> pipe(KRADistributionPipe::create(address));
    // Whether anything was running does not matter: only a broken link does.
    if (!pipe.get() ||
        pipe->sendBashCommand("killall %s; exit $?; \n", krasys_paths::kRemoteAgentProcess) != 0 ||
        pipe->waitResponse(true) != 0) {
        fsetLastError(-1, "can't clean previouse installation : %s", getErrorMessage());
        return -1;
    }
    return 0;
}

int KRASystemSys::uploadItems(KRASshAddress& address, KRANode* node)
{
    auto_destroy<KRAConfiguration> configuration(readConfiguration(node));
    if (!configuration.get())
        return -1;
    std::unique_ptr<KRAConfigurationIterator> it(configuration->getIterator());
    if (!it || it->seek("/system/distribution") != 0) {
        fsetLastError(-1, "bad kra config : no items to distribute");
        return -1;
    }
    // The result is ignored: without dst_path the prefix stays empty (cleared in distribute) and
    // items go to their own paths.
    it->getValue(&m_prefix, "dst_path");
    // At least one item is required; an empty section is refused like a missing one.
    if (it->firstChild("item") != 0) {
        fsetLastError(-1, "bad kra config : no items to distribute");
        return -1;
    }
    do {
        std::string path, type, dst;
        if (it->getValue(&path, "path") != 0 || it->getValue(&type, "type") != 0) {
            fsetLastError(-1, "bad kra config : undefined item path & type");
            return -1;
        }
        // For example, path "/opt/kra/pkg.sh" with no dst_path and prefix "/tmp/inst" is placed at
        // "/tmp/inst/opt/kra/pkg.sh".
        if (it->getValue(&dst, "dst_path") != 0)
            dst = path;
        fthrowProgress("Upload files : %s", path.c_str());
        int result;
        if (type == "arch_sh") {
            result = uploadItemArchSh(address, path, dst);
        } else if (type == "dir") {
            result = uploadItemDir(address, path, dst);
        } else {
            fsetLastError(-1, "bad kra config : unknown item type \"%s\"", type.c_str());
            return -1;
        }
        // The first failing item stops the loop; items already uploaded stay on the remote node.
        if (result != 0)
            return result;
    } while (it->nextSibling("item") == 0);
    return 0;
}

int KRASystemSys::uploadItemArchSh(KRASshAddress& address, const std::string& local,
                                   const std::string& dst)
{
    if (copyOnNewPipe(address, local, m_prefix + dst, false, krasys_paths::kRemoteRootUser,
                      kProgramMode) != 0)
        return -1;
    // dst is passed without the prefix because callRemoteScript prepends it, so the file run is
    // the one just copied.
    return callRemoteScript(address, dst.c_str(), false);
}

int KRASystemSys::uploadItemDir(KRASshAddress& address, const std::string& local,
                                const std::string& dst)
{
    TemporaryFile archive(krasys_paths::kDistributionTmpPrefix, 1);
    if (!archive.getpath())
        return -1;
    std::string archivePath = archive.getpath();
    archive.close();
    // "-C local ." stores members relative to the directory, so they unpack directly under the
    // target.
    const char* argv[] = {krasys_paths::kTar,  "-c", "-C",   local.c_str(), "-f",
                          archivePath.c_str(), ".",  nullptr};
    HWExec tar;
    if (tar.execWithError(argv, 0, kTarOutputLimit) != 0) {
        fsetLastError(-1, "tar of \"%s\" to \"%s\": %s", local.c_str(), archivePath.c_str(),
                      getErrorMessage());
        return -1;
    }
    // The remote archive path is the prefix followed by the local temporary path.
    std::string remoteArchive = m_prefix + archivePath;
    if (copyOnNewPipe(address, archivePath, remoteArchive, false, krasys_paths::kRemoteRootUser,
                      kArchiveMode) != 0)
        return -1;
    std::string target = m_prefix + dst;
    // "&&" keeps tar from running when the target directory cannot be made.
    std::string command = "mkdir -p -- " + quoted(target) + " && tar -x -f " +
                          quoted(remoteArchive) + " -C " + quoted(target);
    if (runOnNewPipe(address, command.c_str()) != 0) {
        fsetLastError(-1, "untar of \"%s\" to \"%s\" failed : %s", remoteArchive.c_str(),
                      target.c_str(), getErrorMessage());
        return -1;
    }
    return 0;
}

int KRASystemSys::callRemoteScript(KRASshAddress& address, const char* script, bool /*flag*/)
{
    std::string path = m_prefix + script;
    // The environment assignment applies only to this script's process; prefix "/tmp/inst" and
    // script "/post.sh" give KRA_TMPDIR=quoted("/tmp/inst") then quoted("/tmp/inst/post.sh").
    std::string command = "KRA_TMPDIR=" + quoted(m_prefix) + " " + quoted(path);
    if (runOnNewPipe(address, command.c_str()) != 0) {
        fsetLastError(-1, "remote execution of \"%s\" : %s", path.c_str(), getErrorMessage());
        return -1;
    }
    return 0;
}

int KRASystemSys::establishConnectivity(KRASshAddress& address)
{
    std::unique_ptr<KRAHWM> hwm(KRAFunctionality<KRALibFunctionality>::kit().getHWMSystem());
    KRASshKeys keys;
    if (!hwm) {
        fsetLastError(-1, "get ssh keys : no local hardware node");
        return -1;
    }
    // Asked so that the agent's key pair exists; the texts are not used.
    if (hwm->getSshKeys("kragent", &keys) != 0) {
        fsetLastError(-1, "get ssh keys : %s", hwm->getLastErrorStr());
        return -1;
    }
    const struct {
        const char* local;
        const char* remote;
    } copies[] = {{krasys_paths::kAgentIdentityPub, krasys_paths::kRemoteAuthorizedKeys},
                  {krasys_paths::kAgentRsaPub, krasys_paths::kRemoteAuthorizedKeys2},
                  {krasys_paths::kAgentRsaPub, krasys_paths::kRemoteAuthorizedKeys}};
    bool copied = false;
    for (const auto& copy : copies) {
        std::string local = ConfigSveRoot + copy.local;
        std::string remote = m_prefix + copy.remote;
        // identity.pub is the old protocol's key: most agents have none.
        if (access(local.c_str(), F_OK) != 0)
            continue;
        // append keeps the keys already present on the remote node.
        if (copyOnNewPipe(address, local, remote, true, krasys_paths::kRemoteAgentUser, kKeyMode) !=
            0)
            return -1;
        copied = true;
    }
    // Reached only when neither key file exists locally; the error names the RSA key with the
    // ENOENT text.
    if (!copied) {
        std::string local = ConfigSveRoot + krasys_paths::kAgentRsaPub;
        fsetLastError(-1, "copy to remote node \"%s\" -> \"%s\" : %s", local.c_str(),
                      (m_prefix + krasys_paths::kRemoteAuthorizedKeys).c_str(), strerror(ENOENT));
        return -1;
    }
    return 0;
}

int KRASystemSys::getRemoteNodeId(const std::string& host, KRANode* node, std::string* id)
{
    // Generated first, so the caller receives an identifier even when reading or saving the
    // configuration fails.
    KRAGlobalConfig::generateNodeId(id);
    // A fresh read, because the copy read in uploadItems was freed when that step ended.
    auto_destroy<KRAConfiguration> configuration(readConfiguration(node));
    if (!configuration.get())
        return -1;
    KRAGlobalConfig global(configuration.get());
    if (global.setMapping(*id, host) != 0) {
        fsetLastError(-1, "save kra config : can't map node");
        return -1;
    }
    KRAHWNodeManagementAgent agent(node);
    if (agent.saveKRAConfig(global.getConfig()) != 0) {
        fsetLastError(-1, "save kra config : %s", agent.getLastErrorStr());
        return -1;
    }
    return 0;
}

int KRASystemSys::uninstall(KRANode* /*node*/, bool /*flag*/)
{
    // Other run modes return 0 without doing anything.
    if (ConfigRunAs != KRA_RUN_AS_GENERIC)
        return 0;
    const char* script = getAgentVarPath(krasys_paths::kUninstallScript);
    const char* argv[] = {script, nullptr};
    HWExec runner;
    // A detached start does not wait to learn whether the program ran.
    if (access(script, X_OK) != 0) {
        fsetLastError(-1, "can't execute '%s' : %s", script, strerror(errno));
        return -1;
    }
    // 0 here only means the script was started; its outcome is never seen.
    if (runner.exec(GenExec::START_DETACHED, argv, nullptr) != 0) {
        fsetLastError(-1, "can't execute '%s' : %s", script, getErrorMessage());
        return -1;
    }
    return 0;
}
