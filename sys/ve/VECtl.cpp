/*
 * Builds argument vectors for the platform's krctl, krquota and krmlocal tools, runs them through
 * HWExec and turns their wait statuses into the module's codes. Each public operation checks its
 * identifiers, assembles a Words vector and hands it to runRaw; krctlCode or krmlocalCode then
 * maps the status, except for the offline settings, which return the raw status. Compound
 * operations (restart, destroy, killVE) chain these runs and stop at the first non-zero code.
 */
#include "sys/ve/VECtl.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/IDRangeArray.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/LineBreaks.h"
#include "sys/internal/PlatformPaths.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Output collected as the error text of a failed run, in characters.
constexpr unsigned kOutputLimit = 100000;
constexpr char kSkipLock[] = "--skiplock";
// Exit codes of the tools that have a meaning of their own.
constexpr int kKrctlBusy = 44, kKrctlQuota = 66, kKrmlocalBusy = 9;

bool given(const char* text)
{
    return text && *text;
}

// The raw status of one run of words, with its output collected as the
// error text when it fails.
int runRaw(const Words& words)
{
    // Each pointer borrows from words, which outlives the run; the trailing null ends argv as exec
    // expects.
    std::vector<const char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    HWExec tool;
    return tool.execWithError(argv.data(), 0, kOutputLimit);
}

int exitCode(int status)
{
    // The exit byte sits in bits 8 to 15 of a wait status: status 0x2c00 gives 44, the busy code.
    return (status >> 8) & 0xff;
}

// A krctl status as a code; a signal or a failed start gets a text of its own.
int krctlCode(int status)
{
    // A signal sets the low seven bits; this text becomes the error, and the mapping below still
    // runs on the same status.
    if ((status & 0x7f) != 0)
        setErrorMessage("error running krctl utility");
    if (exitCode(status) == kKrctlBusy)
        return -24;
    if (exitCode(status) == kKrctlQuota)
        return -26;
    // Any other non-zero status gives -2; exit 1 (status 0x100) is an example.
    return status == 0 ? 0 : -2;
}

// A negative identifier would read as an option of the tool.
bool validId(int veid)
{
    if (veid >= 0)
        return true;
    setErrorMessage("invalid VE id %d", veid);
    return false;
}

// "krctl [--skiplock]" and the command.
Words krctl(int skiplock, const char* command)
{
    // The tool path comes first, then the option and the command: krctl(1, "start") gives {krctl
    // path, "--skiplock", "start"}.
    Words words{krasys_paths::kKrctl};
    if (skiplock)
        words.emplace_back(kSkipLock);
    words.emplace_back(command);
    return words;
}

// krmlocal's status: exit 9 is busy, anything else non-zero the operation's failure.
int krmlocalCode(int status, int failure)
{
    if (status == 0)
        return 0;
    // Busy only on a normal exit with code 9; with any signal bits set the status gives failure
    // instead.
    return exitCode(status) == kKrmlocalBusy && (status & 0x7f) == 0 ? -24 : failure;
}

// A path of a "src:dst:private:root" field; absent is empty.
bool fieldPath(const char* path, std::string* field)
{
    *field = path ? path : "";
    // The field is filled even when refused, so the error text shows the offending path.
    if (field->find(':') == std::string::npos && !krasys_files::holdsLineBreak(*field))
        return true;
    setErrorMessage("invalid path for krmlocal [%s]", field->c_str());
    return false;
}

std::string transfer(unsigned from, unsigned to, const std::string& privatePath,
                     const std::string& rootPath)
{
    // transfer(101, 102, "/p", "") gives "101:102:/p:"; an absent path leaves its field empty.
    return std::to_string(from) + ":" + std::to_string(to) + ":" + privatePath + ":" + rootPath;
}

} // namespace

int VECtl::execCmd(int /*veid*/, const char* const* argv)
{
    HWExec tool;
    // argv goes to the tool as given, with no identifier check; only the status is mapped.
    return krctlCode(tool.execWithError(argv, 0, kOutputLimit));
}

int VECtl::operate(const KRAVECore& ve, const char* command, int skiplock, const char* const* extra)
{
    if (!validId(ve.veid()))
        return -2;
    Words words = krctl(skiplock, command);
    words.push_back(std::to_string(ve.veid()));
    // extra is walked up to its null terminator; a null extra adds nothing.
    for (; extra && *extra; ++extra)
        words.emplace_back(*extra);
    return krctlCode(runRaw(words));
}

int VECtl::start(const KRAVECore& ve, int skiplock)
{
    return operate(ve, "start", skiplock);
}

int VECtl::stop(const KRAVECore& ve, int skiplock, bool fast)
{
    // Static so the array handed to operate stays valid, and null-terminated as operate requires.
    static const char* const kFast[] = {"--fast", nullptr};
    return operate(ve, "stop", skiplock, fast ? kFast : nullptr);
}

int VECtl::umount(const KRAVECore& ve, int skiplock)
{
    return operate(ve, "umount", skiplock);
}

int VECtl::restart(const KRAVECore& ve, int skiplock)
{
    int result = stop(ve, skiplock, false);
    // A failed stop is returned as is, and no start is tried.
    return result != 0 ? result : start(ve, skiplock);
}

int VECtl::destroy(const KRAVECore& ve, int skiplock)
{
    int result = operate(ve, "destroy", skiplock);
    // Only the quota refusal gets the retry; every other result, 0 included, returns here.
    if (result != -26)
        return result;
    // The platform refuses to destroy a VE whose quota is still on.
    if (runRaw({krasys_paths::kKrquota, "off", std::to_string(ve.veid()), "-f"}) != 0)
        return -26;
    // The second attempt's code is returned whatever it is, -26 included.
    return operate(ve, "destroy", skiplock);
}

int VECtl::killVE(const KRAVECore& ve, int skiplock)
{
    int result = 0;
    // At most one preparatory step runs: stop for a running VE, otherwise umount for a mounted
    // one, otherwise none.
    if (ve.isRunning())
        result = stop(ve, skiplock, false);
    else if (ve.isMounted())
        result = umount(ve, skiplock);
    // Destroy runs only when the preparation gave 0, and it keeps its own quota retry.
    return result != 0 ? result : destroy(ve, skiplock);
}

int VECtl::create(int veid, const KRATemplate& osTemplate, int skiplock)
{
    // Kind 0 with no paths and no sample values: only the template's name and version can become
    // options.
    return createEnhanced(kFromTemplate, veid, 0, nullptr, nullptr, osTemplate, skiplock, nullptr,
                          nullptr, nullptr);
}

int VECtl::createFromSample(int veid, const char* config, const char* ipaddr, const char* hostname,
                            int skiplock)
{
    return createEnhanced(kFromSample, veid, 0, nullptr, nullptr, KRATemplate(), skiplock, config,
                          ipaddr, hostname);
}

int VECtl::createEnhanced(int kind, int veid, int baseVeid, const char* privatePath,
                          const char* rootPath, const KRATemplate& osTemplate, int skiplock,
                          const char* config, const char* ipaddr, const char* hostname)
{
    // Kinds 0 to 3 are accepted; 4 or -1 is refused before anything runs.
    if (kind < kFromTemplate || kind > kFromSample) {
        setErrorMessage("invalid VE creation kind %d", kind);
        return -2;
    }
    // baseVeid is checked only for kSharedFrom, the only kind that writes it out.
    if (!validId(veid) || (kind == kSharedFrom && !validId(baseVeid)))
        return -2;
    Words words = krctl(skiplock, "create");
    words.push_back(std::to_string(veid));
    // Each option adds two separate words, name then value, so a value holding spaces stays one
    // argument.
    auto option = [&words](const char* name, const char* value) {
        words.emplace_back(name);
        words.emplace_back(value);
    };
    if (privatePath)
        option("--private", privatePath);
    if (rootPath)
        option("--root", rootPath);
    if (kind == kFromTemplate || kind == kSharedBase) {
        if (given(osTemplate.name))
            option("--pkgset", osTemplate.name);
        if (given(osTemplate.version))
            option("--pkgver", osTemplate.version);
    }
    if (kind == kSharedBase)
        option("--shared", "base");
    if (kind == kSharedFrom)
        option("--shared", std::to_string(baseVeid).c_str());
    const std::pair<const char*, const char*> described[] = {
        {"--config", config}, {"--ipaddr", ipaddr}, {"--hostname", hostname}};
    for (const auto& [name, value] : described)
        if (given(value))
            option(name, value);
    // Only creation from a sample keeps application templates.
    if (kind != kFromSample)
        words.emplace_back("--skip_app_templates");
    return krctlCode(runRaw(words));
}

int VECtl::clone(const KRAVECore& ve, const IDRangeArray& ids, const char* privatePath,
                 const char* rootPath)
{
    std::string privateField, rootField;
    // Paths are checked before the identifier, so a bad path gives -32 even when the veid is
    // negative.
    if (!fieldPath(privatePath, &privateField) || !fieldPath(rootPath, &rootField))
        return -32;
    if (!validId(ve.veid()))
        return -2;
    Words words{krasys_paths::kKrmlocal, "-C"};
    unsigned source = static_cast<unsigned>(ve.veid());
    bool first = true;
    for (auto it = ids.begin_perve(); it != ids.end(); ++it) {
        // With source 101 and ids {102, 103}, the words are "101:102:p:r" then "102:103:p:r".
        words.push_back(transfer(source, *it, privateField, rootField));
        // Every further copy is made from the first new VE, not the source.
        if (first)
            source = *it;
        first = false;
    }
    return krmlocalCode(runRaw(words), -32);
}

int VECtl::move(const KRAVECore& ve, int newVeid, const char* privatePath, const char* rootPath)
{
    std::string privateField, rootField;
    if (!fieldPath(privatePath, &privateField) || !fieldPath(rootPath, &rootField))
        return -33;
    if (!validId(ve.veid()) || !validId(newVeid))
        return -2;
    // A move is one transfer field, without -C.
    Words words{krasys_paths::kKrmlocal,
                transfer(static_cast<unsigned>(ve.veid()), static_cast<unsigned>(newVeid),
                         privateField, rootField)};
    return krmlocalCode(runRaw(words), -33);
}

int VECtl::setOfflineManagement(const KRAVECore& ve, int on, int skiplock)
{
    if (!validId(ve.veid()))
        return -2;
    Words words = krctl(skiplock, "set");
    // Here --save comes right after the identifier; setOfflineService puts it last.
    words.insert(words.end(),
                 {std::to_string(ve.veid()), "--save", "--offline_management", on ? "yes" : "no"});
    // Unmapped: a tool that exits with 1 gives 256 here, not -2.
    return runRaw(words);
}

int VECtl::setOfflineService(int veid, const std::vector<std::string>& services)
{
    if (!validId(veid))
        return -2;
    // The lock is never skipped here: skiplock is fixed at 0.
    Words words = krctl(0, "set");
    words.push_back(std::to_string(veid));
    // Each service gets its own option pair; an empty list only saves.
    for (const std::string& service : services) {
        words.emplace_back("--offline_service");
        words.push_back(service);
    }
    words.emplace_back("--save");
    return runRaw(words);
}
