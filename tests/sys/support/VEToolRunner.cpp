/*
 * Replaces the process-wide child runner for its lifetime and records every start's argument
 * vector in starts. A veexec vector with command words is turned into a function start: an InVE
 * record (root, usr mount point, program path, words, and null-terminated argv and env arrays) is
 * built before the fork. The forking runner then runs runInVE in the child, which binds the node's
 * /usr read-only into the VE root, chroots and execs. Any other vector is passed to the replaced
 * runner. wait and signal go to the forking runner only for pids in m_inVE.
 */
#include "sys/support/VEToolRunner.h"

#include "sys/support/PrivateRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/internal/ChildCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace krasystest {

// Paths and words as the child's calls take them: the child only makes system calls.
struct VEToolRunner::InVE {
    std::string root;
    std::string usr;
    std::string program; // resolved on the node's /usr, which the VE sees as its own
    std::vector<std::string> words;
    // Points into words' strings, so it is filled only after words is final and words must not
    // change afterwards; ends with a null pointer for execve.
    std::vector<const char*> argv;
    std::vector<const char*> env;
};

namespace {

// A fixed, null-terminated environment for execve, so the in-VE tool never sees the test process's
// environment.
const char* const kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", nullptr};

// Returns only on failure, since a successful execve replaces the child. The private mounts come
// first so that the bind and remount stay in the child's namespace. The read-only remount is a
// separate step because a bind mount takes MS_RDONLY only through a remount. chdir("/") after
// chroot keeps the working directory inside the new root.
int runInVE(void* context)
{
    auto* run = static_cast<VEToolRunner::InVE*>(context);
    if (!enterPrivateMounts() ||
        mount("/usr", run->usr.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount(nullptr, run->usr.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
        chroot(run->root.c_str()) != 0 || chdir("/") != 0)
        return -1;
    // The program path was resolved on the node before the fork; it stays valid after chroot
    // because the VE's /usr is the same tree.
    execve(run->program.c_str(), const_cast<char* const*>(run->argv.data()),
           const_cast<char* const*>(run->env.data()));
    return -1;
}

// A word containing '/' is used as it stands. A bare name takes the first executable found in
// /usr/sbin, then /usr/bin, for example "groupadd" becoming "/usr/sbin/groupadd". Otherwise it
// falls back to /usr/bin/<word>, so the failure shows up at execve in the child.
std::string resolved(const std::string& word)
{
    if (word.find('/') != std::string::npos)
        return word;
    for (const char* dir : {"/usr/sbin/", "/usr/bin/"})
        if (access((dir + word).c_str(), X_OK) == 0)
            return dir + word;
    return "/usr/bin/" + word;
}

} // namespace

// The forking runner is found by putting it back for a moment.
VEToolRunner::VEToolRunner()
    : m_replaced(KRAChildRunner::setRunner(nullptr)), m_forking(KRAChildRunner::setRunner(this))
{}

VEToolRunner::~VEToolRunner()
{
    // Puts back the runner that the constructor replaced.
    KRAChildRunner::setRunner(m_replaced);
}

std::string VEToolRunner::unavailable()
{
    // The mount-namespace reason takes precedence; the account-tool check runs only when mounts
    // are possible.
    std::string reason = privateMountsUnavailable();
    if (reason.empty() && access("/usr/sbin/useradd", X_OK) != 0)
        reason = "no account tools on this machine";
    return reason;
}

void VEToolRunner::prepareVETree(const std::string& root)
{
    ::mkdir((root + "/usr").c_str(), 0755);
    // The link targets are relative, so after chroot bin, sbin, lib and lib64 resolve into the
    // VE's own usr; errors such as an existing link are ignored.
    for (const char* dir : {"bin", "sbin", "lib", "lib64"})
        symlink((std::string("usr/") + dir).c_str(), (root + "/" + dir).c_str());
}

pid_t VEToolRunner::start(const KRAChildRequest& request, int* execError)
{
    std::vector<std::string> argv =
        request.command ? request.command->arguments() : std::vector<std::string>();
    // Recorded before routing, so even starts passed to the replaced runner appear in starts.
    starts.push_back(argv);
    if (argv.empty() || argv[0] != "veexec")
        return m_replaced->start(request, execError);
    VEExecWords words = veexecWords(argv);
    // The prefix needs at least "veexec", the VE id and the root; a vector without command words
    // is left to the replaced runner.
    if (words.command.empty() || words.prefix.size() < 3)
        return m_replaced->start(request, execError);
    auto run = std::make_unique<InVE>();
    run->root = words.prefix.back();
    run->usr = run->root + "/usr";
    run->words = words.command;
    run->program = resolved(run->words[0]);
    for (const std::string& word : run->words)
        run->argv.push_back(word.c_str());
    run->argv.push_back(nullptr);
    run->env.assign(std::begin(kEnvironment), std::end(kEnvironment));
    // A copy of the caller's request in which the command is swapped for the function and its
    // context, so every other field carries over.
    KRAChildRequest inVE = request;
    inVE.command = nullptr;
    inVE.action = &runInVE;
    inVE.context = run.get();
    // m_runs owns the record for the runner's whole life, so the context pointer handed to the
    // child stays valid.
    m_runs.push_back(std::move(run));
    pid_t pid = m_forking->start(inVE, execError);
    // Only started children are tracked, so wait and signal for failed starts never reach the
    // forking runner.
    if (pid > 0)
        m_inVE.insert(pid);
    return pid;
}

int VEToolRunner::wait(pid_t pid, bool block, int* status)
{
    if (!m_inVE.count(pid))
        return m_replaced->wait(pid, block, status);
    int result = m_forking->wait(pid, block, status);
    // Any result other than still-running (finished or failed) ends the tracking of that pid.
    if (result != KRAChildLauncher::kRunning)
        m_inVE.erase(pid);
    return result;
}

int VEToolRunner::signal(pid_t pid, int number)
{
    return (m_inVE.count(pid) ? m_forking : m_replaced)->signal(pid, number);
}

} // namespace krasystest
