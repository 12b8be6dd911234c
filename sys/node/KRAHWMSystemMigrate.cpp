// The node-side steps of a migration between nodes: the platform's migration
// tools, and the ssh keys the two nodes exchange first through the agent's
// shell tool.
#include "sys/node/KRAHWMSystem.h"

#include "common/ErrorMessage.h"
#include "common/ExecutionArgs.h"
#include "common/HWExec.h"
#include "lib/request/KRASshKeys.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEExec.h"

#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using krasys_paths::kServiceVE;
// The cap on output passed to execWithError for each migration tool run.
const unsigned kToolOutputLimit = 100000;
// The buffer size handed to VEExec for each key install run inside the Service VE.
const int kLineBufferSize = 8192;
const int kMigrationFailed = -23;
const int kMigrationTool9 = -24; // the tool's own exit code 9
const int kKeysNotRead = -21;
const int kKeysNotSet = -22;
// The kind words passed to the shell tool: index 0 fills or reads key, index 1 key2, in both
// getSshKeys and setSshKeys.
const char* const kKeyKinds[] = {"1", "2"};

// The users a key type stands for: whose key is read on the node and for
// whom it is installed in the Service VE.
struct KeyUsers {
    const char* onNode;
    const char* inServiceVE;
};

// Any type other than "backup" or "kragent", the empty string included, maps to "krmig" on both
// sides.
KeyUsers keyUsersOf(const std::string& type)
{
    if (type == "backup")
        return {"root", "krbackup"};
    if (type == "kragent")
        return {"root", "kragent0"};
    return {"krmig", "krmig"};
}

// Null when veaccess is unset or getVE returns nothing; the unique_ptr deletes whatever getVE
// returned when it goes out of scope.
std::unique_ptr<KRAVECore> serviceVE()
{
    return std::unique_ptr<KRAVECore>(veaccess ? veaccess->getVE(kServiceVE) : nullptr);
}

// Source ids alone, or "source:destination": {101, 0} gives "101", {101, 205} gives "101:205".
std::vector<std::string> pairArguments(const std::vector<std::pair<int, int>>& ves)
{
    std::vector<std::string> items;
    for (const auto& ve : ves)
        items.push_back(std::to_string(ve.first) +
                        (ve.second != 0 ? ":" + std::to_string(ve.second) : ""));
    return items;
}

std::vector<std::string> templateNames(const KRAOffsetArray<KRATemplate>& templates)
{
    std::vector<std::string> names;
    // A template without a name becomes an empty word, which passes looksLikeOption and reaches
    // the tool as an empty argument.
    for (auto it = templates.begin(); it != templates.end(); ++it)
        names.emplace_back(it->name ? it->name : "");
    return names;
}

// A word the tool would take for an option instead of a name.
bool looksLikeOption(const std::string& word)
{
    // An empty word is not taken for an option.
    return !word.empty() && word[0] == '-';
}

} // namespace

int KRAHWMSystem::setSourceHN(const std::string& name)
{
    // Used by every later runMigration as the first positional word; it is checked only when a
    // migration runs.
    m_sourceHN = name;
    return 0;
}

int KRAHWMSystem::migrate(const std::string& dest, const std::vector<std::pair<int, int>>& ves,
                          bool force, bool nostart, int remove, const std::string& type)
{
    return runMigration(krasys_paths::kKrmsrc, dest, pairArguments(ves), force, nostart, remove,
                        type);
}

int KRAHWMSystem::migrate(const std::string& dest, const KRAOffsetArray<KRATemplate>& templates,
                          bool force, bool nostart, int remove)
{
    // Templates carry no type, so these runs never get "--online", and nostart can add "-s".
    return runMigration(krasys_paths::kKrmtemplate, dest, templateNames(templates), force, nostart,
                        remove, "");
}

int KRAHWMSystem::prepare_migrate(const std::string& dest,
                                  const std::vector<std::pair<int, int>>& ves, bool force,
                                  bool nostart, int remove, const std::string& type)
{
    return runMigration(krasys_paths::kKrmdest, dest, pairArguments(ves), force, nostart, remove,
                        type);
}

int KRAHWMSystem::prepare_migrate(const std::string& dest,
                                  const KRAOffsetArray<KRATemplate>& templates, bool force,
                                  bool nostart, int remove)
{
    return runMigration(krasys_paths::kKrmdestmpl, dest, templateNames(templates), force, nostart,
                        remove, "");
}

int KRAHWMSystem::runMigration(const char* tool, const std::string& dest,
                               const std::vector<std::string>& items, bool force, bool nostart,
                               int remove, const std::string& type)
{
    // The tools read their options up to the first plain word: a name that
    // begins with "-" would become one.
    std::vector<const std::string*> names = {&m_sourceHN, &dest};
    // The pointers stay valid because items outlives both loops.
    for (const std::string& item : items)
        names.push_back(&item);
    // The source node is checked first, then dest, then each item in order; the first bad one
    // stops the call before any argument is built.
    for (const std::string* name : names) {
        if (looksLikeOption(*name)) {
            setErrorMessage("invalid name '%s'", name->c_str());
            fsetLastError(kMigrationFailed, "invalid name '%s'", name->c_str());
            return kMigrationFailed;
        }
    }
    ExecutionArgs argv;
    for (const char* word : {tool, "-agent", "-b", "--keeper"})
        argv.push_back(word, false);
    if (force)
        argv.push_back("-f", false);
    // A type takes precedence over nostart: type "lazy" with nostart gives "--online --lazy" and
    // no "-s".
    if (!type.empty()) {
        argv.push_back("--online", false);
        if (type == "lazy")
            argv.push_back("--lazy", false);
    } else if (nostart) {
        argv.push_back("-s", false);
    }
    // remove 1 gives "-r yes", 0 gives "-r no", -1 adds nothing.
    if (remove >= 0) {
        argv.push_back("-r", false);
        argv.push_back(remove != 0 ? "yes" : "no", false);
    }
    // Positional order is source, destination, items: source "hnA", dest "hnB", ves {(101, 0)}
    // ends the command with "hnA hnB 101".
    argv.push_back(m_sourceHN.c_str(), false);
    argv.push_back(dest.c_str(), false);
    for (const std::string& item : items)
        argv.push_back(item.c_str(), false);

    HWExec runner;
    int status = runner.execWithError(argv.toArgs(), 0, kToolOutputLimit);
    if (status == 0)
        return 0;
    // Only a normal exit with code 9 gives -24; a negative status or a death by signal gives -23.
    int result = status > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 9 ? kMigrationTool9
                                                                             : kMigrationFailed;
    // The error text is whatever execWithError left as the error message, which the header
    // describes as the tool's output.
    fsetLastError(result, "%s", getErrorMessage());
    return result;
}

int KRAHWMSystem::getSshKeys(const std::string& type, KRASshKeys* keys)
{
    // The Service VE object is only tested for presence and dropped at once; "backup" keys are
    // read without it.
    if (type != "backup" && !serviceVE()) {
        fsetLastError(kKeysNotRead, "VE#%d is not running", kServiceVE);
        return kKeysNotRead;
    }
    const char* user = keyUsersOf(type).onNode;
    std::string* targets[] = {&keys->key, &keys->key2};
    for (int kind = 0; kind < 2; ++kind) {
        const char* argv[] = {krasys_paths::kKrshell, "-g", user, kKeyKinds[kind], nullptr};
        HWExec runner;
        if (runner.exec(GenExec::STREAM_OUT, argv, nullptr) != 0) {
            fsetLastError(kKeysNotRead, "%s", getErrorMessage());
            return kKeysNotRead;
        }
        // Only the first output line is kept; if the tool prints nothing, the target keeps its old
        // value.
        bool first = true;
        // Every line is read, so the tool never blocks on a full pipe.
        while (const char* line = runner.gets(GenExec::STREAM_OUT)) {
            if (first)
                *targets[kind] = line;
            first = false;
        }
        // A failure on kind "2" still leaves kind "1" already stored in keys->key.
        if (runner.wait() != 0) {
            fsetLastError(kKeysNotRead, "can't read the ssh key of kind %s of %s", kKeyKinds[kind],
                          user);
            return kKeysNotRead;
        }
    }
    return 0;
}

int KRAHWMSystem::setSshKeys(const std::string& type, const KRASshKeys& keys)
{
    // ve is held for the whole loop because each VEExec runs inside it through ve.get().
    std::unique_ptr<KRAVECore> ve = serviceVE();
    if (!ve) {
        fsetLastError(kKeysNotSet, "VE#%d is not running", kServiceVE);
        return kKeysNotSet;
    }
    const char* user = keyUsersOf(type).inServiceVE;
    const std::string* texts[] = {&keys.key, &keys.key2};
    for (int kind = 0; kind < 2; ++kind) {
        // An empty key is skipped, so a call can install key2 alone.
        if (texts[kind]->empty())
            continue;
        const char* argv[] = {krasys_paths::kKrshell, "-s", user, kKeyKinds[kind], nullptr};
        VEExec runner(ve.get(), kLineBufferSize);
        if (runner.exec(GenExec::STREAM_IN | GenExec::STREAM_ERR, argv, nullptr) != 0) {
            fsetLastError(kKeysNotSet, "%s", getErrorMessage());
            return kKeysNotSet;
        }
        runner.puts(texts[kind]->data(), static_cast<int>(texts[kind]->size()));
        // Closing standard input marks the end of the key for the tool before its error lines are
        // read.
        runner.closefd(GenExec::STREAM_IN);
        std::string errors;
        while (const char* line = runner.gets(GenExec::STREAM_ERR))
            errors.append(line).append("\n");
        // When the tool wrote no error lines, the error message set during the run is left
        // unchanged and the last error text is empty.
        if (runner.wait() != 0) {
            if (!errors.empty())
                setErrorMessage("%s", errors.c_str());
            fsetLastError(kKeysNotSet, "%s", errors.c_str());
            return kKeysNotSet;
        }
    }
    return 0;
}
