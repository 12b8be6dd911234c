/*
 * The generic Linux service manager. Each public call resolves the VE, checks the service name and
 * reaches the style hooks, which run chkconfig or the init script inside the VE. Services that
 * xinetd starts are handled through xinetd: their state follows xinetd's cached state and their
 * level-0 flag, and start or stop turns that flag and reloads xinetd. m_xinetdState keeps xinetd's
 * state across calls; status reads of xinetd fill it, and an action on xinetd itself clears it.
 * After a script action, the status hook is polled until the expected state shows.
 */
#include "sys/services/SEMLinux.h"

// The status check owns its test switch (the wait for a script's first
// line), so this is the one source of the services that defines the macro
// the seam's header asks for.
#define KRA_TEST_SEAMS
#include "sys/services/internal/TestSeams.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEExec.h"
#include "sys/platform/VEFm.h"
#include "sys/services/ServiceCodes.h"
#include "sys/services/internal/ServiceLines.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/internal/CLocale.h"
#include "common/internal/Clock.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <new>
#include <set>

using namespace krasys_services;

// Seconds the status check waits for a status script's first line; the test seams may change this
// value.
int krasys_services::firstLineWait = 10;

namespace {

constexpr int kLineSize = 8192;
// The number of status reads after an action, one second apart, so about four seconds pass before
// giving up.
constexpr int kProbes = 5;
// The vocabulary "data" value of a read-only service. It is also the value kept for a service the
// category does not list.
constexpr int kReadOnlyValue = 3;
constexpr char kXinetd[] = "xinetd";
constexpr char kCategory[] = "service";
// Environment for status scripts, so their output words do not depend on the node's language.
const char* const kEnglish[] = {"LANG=C", nullptr};

// The node's own pid file of a service, at either of its usual names; the
// first integer it holds, or -1.
int nodePid(const std::string& name)
{
    // For "named" this tries "named.pid", then "namedd.pid". The first file that opens decides,
    // even when it holds no integer.
    for (const char* suffix : {".pid", "d.pid"}) {
        std::ifstream file(krasys_paths::onNode((krasys_paths::kRunDir + name + suffix).c_str()));
        if (!file)
            continue;
        const kracommon_locale::ClassicNumbers classic(file);
        int pid = -1;
        return file >> pid ? pid : -1;
    }
    return -1;
}

bool existsInVE(const KRAVECore& ve, const std::string& path)
{
    // Any answer other than 1, an error included, counts as absent.
    return VEFm::fentryExists(ve, path.c_str(), 0) == 1;
}

KRAService namedRecord(const std::string& name)
{
    KRAService record;
    record.name = name;
    record.state = 0;
    return record;
}

// The expected state after a command: 1 running, 0 stopped, -1 any.
int expectedState(const std::string& command)
{
    if (command == "start" || command == "restart")
        return 1;
    return command == "stop" ? 0 : -1;
}

} // namespace

SEMLinux::SEMLinux(const char* initDir) : m_initDir(initDir)
{}

std::unique_ptr<KRAVECore> SEMLinux::getVECore(int veid)
{
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->resolveVE(veid) : nullptr);
    if (!ve) {
        std::string text = getErrorMessage();
        setErrorMessage("%s", text.c_str());
    }
    return ve;
}

int SEMLinux::chkconfigList(const KRAVECore& ve, const char* name, std::vector<KRAService>& list)
{
    std::vector<std::string> argv = {krasys_paths::kChkconfig, "--list"};
    if (name)
        argv.push_back(name);
    // Kept across lines so readChkconfigLine can carry its state from one line to the next.
    bool section = false;
    int result = runToolLines(ve, argv, [&](const std::string& line) {
        KRAService entry;
        if (readChkconfigLine(line, name != nullptr, section, entry))
            list.push_back(entry);
    });
    return result == 0 ? 0 : -1;
}

void SEMLinux::applyServiceVocabulary(KRAService& service)
{
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> category(voc.get() ? voc->readCategory(kCategory) : nullptr);
    // With no vocabulary or category, the record is left untouched, read-only mark included.
    if (!category)
        return;
    // An unlisted service keeps this value and so becomes read-only. The description changes only
    // for non-empty text.
    int value = kReadOnlyValue;
    std::string text;
    if (category->seekParameter(service.name) == 0) {
        category->getValue(&text, "long");
        category->getValue(&value, "data");
    }
    service.readOnly = value == kReadOnlyValue;
    if (!text.empty())
        service.description = text;
}

int SEMLinux::get(int veid, const char* name, KRAService* service)
{
    if (!name || !service)
        return -2;
    if (!checkServiceName(name))
        return -2;
    std::unique_ptr<KRAVECore> ve = getVECore(veid);
    if (!ve)
        return kNoVECore;
    std::vector<KRAService> list;
    // Exactly one chkconfig entry must come back; none or several give -2.
    if (chkconfigList(*ve, name, list) != 0 || list.size() != 1)
        return -2;
    *service = list[0];
    int result = getStatus(*ve, *service);
    // The vocabulary is applied only when the status was read.
    if (result == 0)
        applyServiceVocabulary(*service);
    return result;
}

int SEMLinux::getList(int veid, std::vector<KRAService>* list, bool states, bool levels, bool, bool)
{
    if (!list)
        return -2;
    std::unique_ptr<KRAVECore> ve = getVECore(veid);
    if (!ve)
        return kNoVECore;
    int result = getListInternal(*ve, *list);
    // Without states, the records stay as the list hook made them.
    if (result != 0 || !states)
        return result;
    // The first failing status read ends the call, leaving the list partly filled.
    for (KRAService& service : *list) {
        result = getStatus(*ve, service);
        if (result != 0)
            return result;
        // Levels are cleared only after the status read, because that read uses level 0 for xinetd
        // services.
        if (!levels)
            std::fill(service.levels, service.levels + KRAService::kRunLevels, false);
        applyServiceVocabulary(service);
    }
    return 0;
}

int SEMLinux::setLevels(int veid, const KRAService& service)
{
    if (!checkServiceName(service.name))
        return -8;
    std::unique_ptr<KRAVECore> ve = getVECore(veid);
    if (!ve)
        return kNoVECore;
    return setLevels(*ve, service);
}

int SEMLinux::start(int veid, const KRAService& service)
{
    return doAction(veid, service, "start");
}

int SEMLinux::stop(int veid, const KRAService& service, bool)
{
    return doAction(veid, service, "stop");
}

int SEMLinux::restart(int veid, const KRAService& service)
{
    return doAction(veid, service, "restart");
}

int SEMLinux::reload(int veid, const KRAService& service)
{
    return doAction(veid, service, "reload");
}

int SEMLinux::getListInternal(const KRAVECore& ve, std::vector<KRAService>& list)
{
    return chkconfigList(ve, nullptr, list) == 0 ? 0 : -2;
}

int SEMLinux::getLevels(const KRAVECore& ve, KRAService& service)
{
    if (!checkServiceName(service.name))
        return -8;
    std::vector<KRAService> list;
    if (chkconfigList(ve, service.name.c_str(), list) != 0 || list.size() != 1 ||
        list[0].name != service.name)
        return -6;
    service = list[0];
    return 0;
}

int SEMLinux::getStatus(const KRAVECore& ve, KRAService& service)
{
    // A normal service reads its own state. Reading xinetd itself also refreshes the cache.
    if (!service.xinetd) {
        int result = getStatusInternal(ve, service);
        if (result == 0 && service.name == kXinetd)
            m_xinetdState = service.state;
        return result;
    }
    // If xinetd's state is unknown and cannot be read, the service is reported as stopped, not as
    // an error.
    if (m_xinetdState == -1 && updateXinetdStatus(ve) != 0) {
        service.state = 0;
        return 0;
    }
    // State 1 needs xinetd at state 1 and levels[0] true; any other combination gives 0.
    service.state = m_xinetdState == 1 && service.levels[0] ? 1 : 0;
    return 0;
}

int SEMLinux::updateXinetdStatus(const KRAVECore& ve)
{
    KRAService xinetd = namedRecord(kXinetd);
    int result = getStatusInternal(ve, xinetd);
    if (result == 0)
        m_xinetdState = xinetd.state;
    return result;
}

bool SEMLinux::scriptOf(const KRAVECore& ve, const std::string& name, std::string& script) const
{
    if (!checkServiceName(name))
        return false;
    // m_initDir ends in "/", so "/etc/init.d/" and "ssh" give "/etc/init.d/ssh".
    script = m_initDir + name;
    if (existsInVE(ve, script))
        return true;
    setErrorMessage("%s", name.c_str());
    return false;
}

int SEMLinux::getStatusInternal(const KRAVECore& ve, KRAService& service)
{
    service.state = 0;
    // iptables counts as running when the VE holds the iptables names file; no script is run for
    // it.
    if (service.name == "iptables") {
        service.state = existsInVE(ve, krasys_paths::kVEIptablesNames) ? 1 : 0;
        return 0;
    }
    std::string script;
    if (!scriptOf(ve, service.name, script))
        return -8;
    VEExec runner(&ve, kLineSize);
    const char* argv[] = {script.c_str(), "status", nullptr};
    if (runner.exec(GenExec::STREAM_OUT, argv, kEnglish) != 0)
        return -5;
    // seconds is passed by address and checked below: no line while it is at 0 is taken as the
    // wait running out.
    int seconds = firstLineWait;
    const char* line = runner.getsWTimeout(GenExec::STREAM_OUT, &seconds);
    std::set<int> pids;
    StatusLine said = line ? readStatusLine(line, pids) : StatusLine::Other;
    // A running line is trusted at once inside a VE, or on the node when it named no pids. On the
    // node with pids, the node's pid file must match one of them.
    if (said == StatusLine::Running && (ve.veid() != 0 || pids.empty())) {
        service.state = 1;
        return 0; // the runner's end stops the script
    }
    if (said == StatusLine::Stopped)
        return 0;
    if (!line && seconds == 0) {
        runner.terminate(SIGTERM);
        return 0;
    }
    // A non-zero result when the script ends counts as stopped.
    if (runner.wait() != 0)
        return 0;
    int pid = ve.veid() == 0 && !pids.empty() ? nodePid(service.name) : -1;
    if (pid > 0 && pids.count(pid)) {
        service.state = 1;
        return 0;
    }
    // As a last resort, the service counts as running when the VE's lock path plus the service
    // name exists.
    service.state = existsInVE(ve, krasys_paths::kVELockSubsys + service.name) ? 1 : 0;
    return 0;
}

int SEMLinux::runScript(const KRAVECore& ve, const std::string& name, const char* command)
{
    std::string script;
    if (!scriptOf(ve, name, script))
        return -8;
    // Returns -4 when the script cannot run or fails.
    return runToolCollected(ve, {script, command}) == 0 ? 0 : -4;
}

int SEMLinux::doActionInternal(const KRAVECore& ve, const KRAService& service, const char* command)
{
    int result = runScript(ve, service.name, command);
    if (result != 0)
        return result;
    // Example: "stop" expects 0 and is checked at 0, 1, 2, 3 and 4 seconds. "reload" expects any
    // state, so the first status read that succeeds ends the loop.
    int expected = expectedState(command);
    for (int probe = 0; probe < kProbes; ++probe) {
        if (probe > 0)
            kracommon_clock::sleep(1);
        KRAService record = namedRecord(service.name);
        result = getStatusInternal(ve, record);
        // A failing status read is returned at once, not retried.
        if (result != 0)
            return result;
        if (expected == -1 || record.state == expected)
            return 0;
    }
    setErrorMessage("service \"%s\" status is not \"%s\" after command \"%s\"",
                    service.name.c_str(), expected == 1 ? "running" : "stopped", command);
    return -4;
}

int SEMLinux::doAction(int veid, const KRAService& service, const char* command)
{
    if (!checkServiceName(service.name))
        return -8;
    std::unique_ptr<KRAVECore> ve = getVECore(veid);
    if (!ve)
        return kNoVECore;
    // An action on xinetd itself makes its cached state stale.
    if (service.name == kXinetd)
        m_xinetdState = -1;
    bool xinetd = service.xinetd;
    // A record not marked as xinetd is looked up with getLevels to learn whether xinetd starts it.
    // If the lookup fails, it is treated as a normal service.
    if (!xinetd) {
        KRAService found = namedRecord(service.name);
        xinetd = getLevels(*ve, found) == 0 && found.xinetd;
    }
    if (!xinetd)
        return doActionInternal(*ve, service, command);
    if (m_xinetdState == -1) {
        int result = updateXinetdStatus(*ve);
        if (result != 0)
            return result;
    }
    // An xinetd service can be acted on only while xinetd runs; otherwise the result is -9.
    if (m_xinetdState != 1)
        return -9;
    std::string action = command;
    // Only start and stop mean anything for these services; other commands return 0 without doing
    // anything.
    if (action != "start" && action != "stop")
        return 0;
    KRAService levels = namedRecord(service.name);
    // Start turns the level-0 flag on and stop turns it off; xinetd is then reloaded so it takes
    // the change.
    levels.levels[0] = action == "start";
    int result = setLevels(*ve, levels);
    if (result != 0)
        return result;
    return doActionInternal(*ve, namedRecord(kXinetd), "reload");
}

int SEMLinux::setLevels(const KRAVECore& ve, const KRAService& service)
{
    if (!checkServiceName(service.name))
        return -8;
    const std::string chkconfig = krasys_paths::kChkconfig;
    // All levels go off first. If turning the chosen levels on fails, the service is left off at
    // every level and -3 is returned.
    if (runToolCollected(ve, {chkconfig, "--level", "0123456", service.name, "off"}) != 0)
        return -3;
    std::string digits = levelDigits(service);
    // When levelDigits gives no digits, the service stays off everywhere and 0 is returned.
    if (!digits.empty() &&
        runToolCollected(ve, {chkconfig, "--level", digits, service.name, "on"}) != 0)
        return -3;
    return 0;
}
