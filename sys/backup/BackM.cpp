/*
 * Builds argument vectors for the platform's backup tools, runs them, and reads their output into
 * Backup records. commandHead picks how each vector starts from the node kind: the bare tool, the
 * tool with ssh options and a krbackup@host server, or krshellcon into the Service VE root.
 * backup, list and restore then append option, tag, node and VE words, each checked first by
 * checkTag. list hands each run to listRun, which parses lines through parseBackupLine and, for
 * latest-only, a LatestBackups folder. search lists every VE, filters by time and VE, and reads
 * each remaining backup's configuration through getVEInfo when patterns are set.
 */
#include "sys/backup/BackM.h"

#include "sys/backup/internal/BackupLines.h"
#include "sys/internal/LineBreaks.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/TemporaryFile.h"
#include "connection/internal/SshConfigWords.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <fnmatch.h>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

using krasys_tools::argvPointers;
using krasys_tools::checkToolWord;

namespace {

// The output limit handed to execComplexBegin when getVEInfo reads a backup's stored
// configuration.
const unsigned kOutputLimit = 100000;
// The VE id whose root serviceVERoot asks veaccess for; krshellcon is given that root.
const int kServiceVE = 1;
// The vocabulary category whose parameters setconf accepts as configuration keys.
const char kBackupCategory[] = "kr_backup";

// The options krbackup hands ssh for a node over ssh, in one argument that
// it splits at commas: batch mode, and the node's host key remembered at
// the first run and checked at every later one in the agent's own
// known-hosts file, written as the links write theirs. 0, or -3 when the
// file's path holds a comma, which would split it.
int sshOptions(std::string& options)
{
    const std::string knownHosts = getAgentEtcPath("backup_known_hosts");
    if (knownHosts.find(',') != std::string::npos) {
        setErrorMessage("the known-hosts file '%s' holds a comma, which the backup tools' ssh "
                        "options cannot carry",
                        knownHosts.c_str());
        return -3;
    }
    // The options are -T (no pseudo-terminal) and ssh's StrictHostKeyChecking=accept-new, which
    // takes an unknown key on the first connection and refuses a changed one after that.
    options = "-oProtocol=2,-oBatchMode=yes,-T,-oStrictHostKeyChecking=accept-new,-o" +
              kraconnection_ssh::knownHostsOption(knownHosts);
    return 0;
}

// A node id the Service VE's console joins into one argument, so likely
// one command line there: nothing but [A-Za-z0-9._:-].
bool isConsoleNodeID(const std::string& id)
{
    // For example, "node-1.lan" passes, "a b" fails on the space, and an empty id fails.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return isalnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

bool isHost(const std::string& host)
{
    // A leading '-' is refused. Colons are allowed, so a bare IPv6 address such as fe80::1 passes,
    // while '@', '/', spaces and commas fail.
    return !host.empty() && host[0] != '-' &&
           std::all_of(host.begin(), host.end(), [](unsigned char c) {
               return isalnum(c) || c == '.' || c == '-' || c == ':';
           });
}

// The code argument lets each operation refuse with its own result (-3, -4 or -2); callers return
// any nonzero value unchanged.
int checkTag(const std::string& word, int code)
{
    return checkToolWord(word, "backup tag", code);
}

// Sets "invalid <what> '<word>'" and returns code, so a caller can write return refuse(...).
int refuse(const char* what, const std::string& word, int code)
{
    setErrorMessage("invalid %s '%s'", what, word.c_str());
    return code;
}

// Empty when there is no veaccess, no such VE or no root; the root text is copied into the result
// before ve releases the VE object.
std::string serviceVERoot()
{
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->getVE(kServiceVE) : nullptr);
    const char* root = ve ? ve->getVERoot() : nullptr;
    return root ? root : "";
}

// The start of tool's vector for a backup node. 0, or -3.
int commandHead(const char* tool, const BNode& node, int veid, std::vector<std::string>& argv)
{
    // Example heads: local gives {tool}; ssh host h gives {tool, --ssh-opts, options,
    // --server-side, krbackup@h}; Service VE node n with veid 101 gives {kKrshellcon, root, "n -e
    // 101", tool, --client-side}.
    switch (node.kind) {
    case BNode::kLocal: argv = {tool}; return 0;
    case BNode::kSsh: {
        if (!isHost(node.host))
            return refuse("backup host", node.host, -3);
        std::string options;
        if (int failed = sshOptions(options))
            return failed;
        argv = {tool, "--ssh-opts", options, "--server-side", "krbackup@" + node.host};
        return 0;
    }
    case BNode::kServiceVE: {
        if (!isConsoleNodeID(node.id))
            return refuse("backup tag", node.id, -3);
        std::string root = serviceVERoot();
        if (root.empty()) {
            setErrorMessage("Cant get ServiceVE root");
            return -3;
        }
        // The id, -e and veid travel as one argument, which is why isConsoleNodeID limits the id
        // to characters without spaces.
        argv = {krasys_paths::kKrshellcon, root, node.id + " -e " + std::to_string(veid), tool,
                "--client-side"};
        return 0;
    }
    default:
        // No vector starts without a tool.
        setErrorMessage("unknown backup node kind %d", node.kind);
        return -3;
    }
}

// Runs argv to its end with its output merged. 0, or code with the head
// and the collected output (the runner's text when it did not start).
int runToEnd(const std::vector<std::string>& argv, const char* head, int code)
{
    std::string output;
    int status = krasys_tools::runMerged(argv, &output);
    if (status == 0)
        return 0;
    // A negative status means the tool never ran, so the runner's error text stands in for the
    // output. For example, status 1 with output "x" leaves "Can't restore: x".
    if (status < 0)
        output = getErrorMessage();
    setErrorMessage("%s%s", head, output.c_str());
    return code;
}

// One krrestore -l run: its lines parsed into out. 0, or -4.
int listRun(const std::vector<std::string>& argv, bool latestOnly, std::vector<Backup>& out)
{
    HWExec runner;
    if (runner.exec(GenExec::STREAM_OUT | GenExec::START_ERR_TO_OUT, argvPointers(argv).data(),
                    nullptr) != 0) {
        // The failed start is reaped before the error text is read into the message.
        krasys_tools::reapFailedStart(runner);
        setErrorMessage("Can't list: %s", std::string(getErrorMessage()).c_str());
        return -4;
    }
    std::string collected;
    {
        krasys_backup::LatestBackups latest(out);
        while (const char* line = runner.gets(GenExec::STREAM_OUT)) {
            collected += line;
            Backup backup;
            // Lines that do not parse still reach collected, so a failure message shows everything
            // the tool printed.
            if (!krasys_backup::parseBackupLine(line, backup))
                continue;
            if (latestOnly)
                latest.add(backup);
            else
                out.push_back(backup);
        }
    }
    // 2 says some backup could not be read, the others are listed. A tool
    // that a signal ended listed nothing for sure.
    int status = runner.wait();
    int code = krasys_tools::exitCode(status);
    // On failure, out keeps the backups already appended from this run's lines.
    if (status >= 0 && WIFEXITED(status) && (code == 0 || code == 2))
        return 0;
    setErrorMessage("Can't list: %s", collected.c_str());
    return -4;
}

bool matches(const std::string& pattern, const char* text)
{
    // A null text never matches. With flags 0, '*' also matches '/' and a leading '.'.
    return text && fnmatch(pattern.c_str(), text, 0) == 0;
}

// Whether the backup's VE configuration matches the patterns; false when it
// cannot be read.
bool matchesContent(const Backup& backup, const MetaInfo& patterns)
{
    std::unique_ptr<KRAVEConfig> config;
    if (BackM::getVEInfo(backup, config) != 0 || !config)
        return false;
    if (!patterns.hostname.empty() && !matches(patterns.hostname, config->getHostname()))
        return false;
    // Without an ip pattern, the hostname check alone decides.
    if (patterns.ip.empty())
        return true;
    // One matching address is enough; a VE with no addresses fails an ip pattern.
    for (auto address = config->ipAddresses.begin(); address != config->ipAddresses.end();
         ++address)
        if (matches(patterns.ip, address->ip))
            return true;
    return false;
}

} // namespace

// ---- records

void BNode::getLocalNodeID(std::string& id)
{
    // The zeroed buffer and the size minus one keep name terminated even when gethostname
    // truncates.
    char name[256] = "";
    gethostname(name, sizeof(name) - 1);
    id = name;
    // When the resolver fails, the plain host name stays; h_name is copied at once into id.
    if (const hostent* entry = gethostbyname(name))
        if (entry->h_name)
            id = entry->h_name;
}

long Backup::compareTime(const Backup& other) const
{
    // For example, time LONG_MAX minus other.time -1 overflows, so LONG_MAX is returned; the sign
    // always follows the comparison.
    long difference = 0;
    if (__builtin_sub_overflow(time, other.time, &difference))
        return time < other.time ? LONG_MIN : LONG_MAX;
    return difference;
}

std::string BackM::searchReport(const std::string& name, int i, int n)
{
    // For example, ("t1", 2, 5) gives "Process t1 (2 of 5)".
    return "Process " + name + " (" + std::to_string(i) + " of " + std::to_string(n) + ")";
}

// ---- backups made

int BackM::backup(int veid, KRABackupType type, const BNode& node, int flags, Backup& backup)
{
    std::vector<std::string> argv;
    if (int failed = commandHead(krasys_paths::kKrbackup, node, veid, argv))
        return failed;
    // A Service VE node's vector is the head alone, with no type, flags or tag. backup is left as
    // passed, and a failure returns -3 without parsing output.
    if (node.kind == BNode::kServiceVE) {
        if (flags & kBackground)
            return krasys_tools::startDetached(argv) == 0 ? 0 : -3;
        return krasys_tools::runMerged(argv) == 0 ? 0 : -3;
    }

    // The type is looked up before any tag check, so an unknown type gives -1 even when a tag is
    // also invalid.
    static const struct {
        KRABackupType type;
        const char* option;
    } kTypeOptions[] = {
        {KRA_BACKUP_FULL, "-F"}, {KRA_BACKUP_BASE, "-I"}, {KRA_BACKUP_INCREMENTAL, "-i"}};
    const char* typeOption = nullptr;
    for (const auto& row : kTypeOptions)
        if (row.type == type)
            typeOption = row.option;
    if (!typeOption)
        return -1;
    if (int invalid = checkTag(node.id, -3))
        return invalid;
    // The compress options come before the type option. For example, a local node n1, veid 101,
    // full and compressed gives {kKrbackup, -s, -z, -F, -j, n1, -e, 101}.
    if (flags & kCompress)
        argv.insert(argv.end(), {"-s", "-z"});
    argv.insert(argv.end(), {typeOption, "-j"});
    if (flags & kRemoveOld) {
        // With no previous tag, every old backup goes (--rm-old); otherwise only the named one
        // does.
        if (backup.isempty()) {
            argv.push_back("--rm-old");
        } else {
            if (int invalid = checkTag(backup.id, -3))
                return invalid;
            argv.insert(argv.end(), {"--rm-tag", backup.id});
        }
    }
    std::string nodeID = node.id;
    // A local node without an id is named by this node's host name.
    if (node.kind == BNode::kLocal && nodeID.empty())
        BNode::getLocalNodeID(nodeID);
    argv.insert(argv.end(), {nodeID, "-e", std::to_string(veid)});

    HWExec runner;
    if (runner.exec(GenExec::STREAM_OUT | GenExec::START_ERR_TO_OUT, argvPointers(argv).data(),
                    nullptr) != 0) {
        krasys_tools::reapFailedStart(runner);
        return -3;
    }
    // Only the id is cleared. time, size, node and count keep what the caller passed, while veid
    // and type are set here.
    backup.clear();
    backup.veid = veid;
    backup.type = type;
    std::string collected;
    while (const char* line = runner.gets(GenExec::STREAM_OUT)) {
        collected += line;
        std::string tag;
        // When several lines name a tag, the last one wins.
        if (krasys_backup::archivedTag(line, tag))
            backup.id = tag;
    }
    if (runner.wait() != 0) {
        setErrorMessage("%s", collected.c_str());
        return -3;
    }
    // A tool that exits 0 without printing an archived line still fails, so the caller never gets
    // a backup without a tag.
    if (backup.isempty()) {
        setErrorMessage("No tag for VE#%d : %s", veid, collected.c_str());
        return -3;
    }
    return 0;
}

// ---- listing and search

int BackM::list(int veid, const BNode& node, int flags, std::vector<Backup>& out,
                const std::vector<std::string>& tags)
{
    // Every word is checked before anything runs, so one bad tag means no run at all.
    if (int invalid = checkTag(node.id, -4))
        return invalid;
    for (const std::string& tag : tags)
        if (int invalid = checkTag(tag, -4))
            return invalid;
    std::vector<std::string> argv = {krasys_paths::kKrrestore, "-l", "-f"};
    if (!node.isempty())
        argv.push_back(node.id);
    // veid 0 leaves out -e, which lists the backups of every VE.
    if (veid != 0)
        argv.insert(argv.end(), {"-e", std::to_string(veid)});
    if (tags.empty())
        return listRun(argv, (flags & kLatestOnly) != 0, out);
    // Each tag gets its own run, folded separately under latest-only. The first failing run stops
    // the loop, and out keeps what earlier runs appended.
    for (const std::string& tag : tags) {
        std::vector<std::string> tagged = argv;
        tagged.insert(tagged.end(), {"-t", tag});
        if (int failed = listRun(tagged, (flags & kLatestOnly) != 0, out))
            return failed;
    }
    return 0;
}

int BackM::search(const BNode& node, const SearchOptions& options, std::vector<Backup>& out,
                  CallBack* progress)
{
    std::vector<Backup> all;
    // Lists every VE on the node, unfolded.
    if (int failed = list(0, node, 0, all, {}))
        return failed;
    const int listed = static_cast<int>(all.size());
    // position counts from 1 over the whole listing, so reports skip numbers for filtered backups;
    // for example, "3 of 7" may follow "1 of 7".
    for (int position = 1; position <= listed; ++position) {
        const Backup& backup = all[position - 1];
        // Both time bounds are inclusive, and veid is cast to unsigned for the range lookup.
        if (backup.time < options.timeFrom || backup.time > options.timeTo ||
            !options.veids.contain(static_cast<unsigned>(backup.veid)))
            continue;
        if (progress)
            progress->callback(searchReport(backup.id, position, listed).c_str());
        // With no patterns, a backup is kept without running getVEInfo.
        if (options.isEmpty() || matchesContent(backup, options))
            out.push_back(backup);
    }
    return 0;
}

int BackM::getVEInfo(const Backup& backup, std::unique_ptr<KRAVEConfig>& config)
{
    if (int invalid = checkTag(backup.id, -4))
        return invalid;
    // No node word is passed, so the tool looks up the tag on its default node.
    const std::vector<std::string> argv = {
        krasys_paths::kKrrestore,   "-l", "--desc", "config", "-t", backup.id, "-e",
        std::to_string(backup.veid)};
    HWExec runner;
    if (runner.execComplexBegin(argvPointers(argv).data(), GenExec::STREAM_OUT, kOutputLimit) !=
        0) {
        krasys_tools::reapFailedStart(runner);
        setErrorMessage("Can't get veinfo from backup : %s",
                        std::string(getErrorMessage()).c_str());
        return -4;
    }
    // Made 0600 and removed on every way out.
    TemporaryFile file((krasys_paths::onNode(krasys_paths::kTmpDir) + "tmp.file").c_str(), 1);
    // The path is taken now because close comes before it is needed.
    const std::string path = file.getpath() ? file.getpath() : "";
    bool any = false;
    // Each line is written back with a newline; any records that at least one line arrived.
    while (runner.execComplexGet() > 0) {
        const char* line = runner.gets(GenExec::STREAM_OUT);
        if (!line)
            break;
        file << line << '\n';
        any = true;
    }
    // When the tool fails, its standard error becomes the message.
    if (runner.execComplexEnd() != 0) {
        setErrorMessage("Can't get veinfo from backup : %s",
                        runner.getOutput(GenExec::STREAM_ERR).c_str());
        return -4;
    }
    if (!any) {
        setErrorMessage("There is no VE config in backup");
        return -4;
    }
    // close writes everything out before the configuration is read by path.
    file.close();
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (path.empty() || !direct)
        return -1;
    config.reset(direct->getVEConfigByPath(path.c_str()));
    return config ? 0 : -1;
}

// ---- restore and removal

int BackM::restore(int veid, const Backup& backup, int flags)
{
    std::vector<std::string> argv;
    if (int failed = commandHead(krasys_paths::kKrrestore, backup.node, veid, argv))
        return failed;
    // These checks run after commandHead, so an invalid host or Service VE id is reported first.
    if (int invalid = checkTag(backup.id, -4))
        return invalid;
    if (int invalid = checkTag(backup.node.id, -4))
        return invalid;
    if (!backup.isempty())
        argv.insert(argv.end(), {"-t", backup.id});
    // The node word is the id when there is one. Otherwise a local node gets -d with this node's
    // host name, and an ssh node gets -d with its host. A Service VE node without an id gets
    // neither.
    if (!backup.node.isempty()) {
        argv.push_back(backup.node.id);
    } else if (backup.node.kind == BNode::kLocal) {
        std::string local;
        BNode::getLocalNodeID(local);
        argv.insert(argv.end(), {"-d", local});
    } else if (backup.node.kind == BNode::kSsh) {
        argv.insert(argv.end(), {"-d", backup.node.host});
    }
    argv.insert(argv.end(), {"-e", std::to_string(veid)});
    if (flags & kBackground)
        return krasys_tools::startDetached(argv) == 0 ? 0 : -4;
    return runToEnd(argv, "Can't restore: ", -4);
}

int BackM::remove(int veid, const Backup& backup, int flag)
{
    if (int invalid = checkTag(backup.id, -2))
        return invalid;
    if (int invalid = checkTag(backup.node.id, -2))
        return invalid;
    // Nonzero flag selects --rm-prev (this backup and the ones before it), otherwise -r. For
    // example, tag t1 on node n1 for veid 101 gives {kKrrestore, -r, t1, n1, -e, 101}.
    std::vector<std::string> argv = {krasys_paths::kKrrestore, flag ? "--rm-prev" : "-r",
                                     backup.id};
    if (!backup.node.isempty())
        argv.push_back(backup.node.id);
    argv.insert(argv.end(), {"-e", std::to_string(veid)});
    // There is no commandHead here, so the tool runs on this node whatever backup.node.kind is.
    return runToEnd(argv, "Can't remove: ", -2);
}

// ---- the backup tools' configuration

int BackM::getconf(const BNode&, std::unique_ptr<KRARawConfig>& config)
{
    // The node is ignored; the file read is the one at this node's krbackup configuration path.
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (!direct)
        return -1;
    config.reset(
        direct->getKRARawConfigByPath(krasys_paths::onNode(krasys_paths::kKrbackupConf).c_str()));
    return config ? 0 : -1;
}

int BackM::setconf(const BNode&, const KRARawConfig& config)
{
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    // A missing vocabulary and an unreadable category both give -5.
    std::unique_ptr<KRAVOCIterator> category(voc.get() ? voc->readCategory(kBackupCategory)
                                                       : nullptr);
    if (!category) {
        setErrorMessage("can't read category '%s'", kBackupCategory);
        return -5;
    }
    // Every key is checked before the save, so one bad key means nothing is written.
    for (auto key = config.rawKeys.begin(); key != config.rawKeys.end(); ++key) {
        std::string name = key->name ? key->name : "";
        // Names are lowercased before the lookup, so "Key" is checked as "key".
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(tolower(c)); });
        if (category->seekParameter(name) != 0) {
            setErrorMessage("unknown parameter '%s'", name.c_str());
            return -5;
        }
        // The tools source the file: a line break would start a command.
        if (krasys_files::holdsLineBreak(key->value)) {
            setErrorMessage("invalid value for '%s'", name.c_str());
            return -5;
        }
    }
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (!direct ||
        direct->saveKRARawConfigByPath(
            config, krasys_paths::onNode(krasys_paths::kKrbackupConf).c_str(), false) != 0) {
        setErrorMessage("cannot write VE#%d config", 0);
        return -5;
    }
    return 0;
}
