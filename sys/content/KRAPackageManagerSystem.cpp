/*
 * Drives krpkg for package work on this node and turns its output into package records. Each entry
 * point checks every name it will pass with checkName, builds an argv vector and hands it to
 * runKrpkg together with one of the static line handlers and a data pointer. The handler is called
 * once per stdout line and either appends a new record to the caller's vector or fills a state
 * struct that lives across lines. install, remove and update share operateKrpkg, list and getInfo
 * build their own vectors, and getConf and setConf read and rewrite the template tools'
 * configuration file without running the tool.
 */
#include "sys/content/KRAPackageManagerSystem.h"

#include "sys/internal/FileChanges.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerListOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAEzConfigMerger.h"

#include <climits>
#include <cstring>
#include <fstream>

using krasys_tools::argvPointers;

// Shared with other files through the header's extern declarations; getKRTTFileName resolves this
// path through onNode.
const char* const krttPath = krasys_paths::kKrttConf;
const char* const emCfgNotFound = "Config file not found";

namespace {

// The output bound handed to the runner on both of runKrpkg's paths.
const unsigned kOutputLimit = 100000;
const char kLinux[] = "Linux";
const char kBlanks[] = " \t";

// One word of a line whose words are separated by blanks and tabs.
struct Word {
    size_t begin;
    size_t end;
    // wordAt marks a missing word by setting begin to npos.
    bool found() const { return begin != std::string::npos; }
};

Word wordAt(const std::string& line, size_t from)
{
    // A start at or past the end finds nothing, so chained lookups from the last word's end stop
    // cleanly. Example: in "ab  cd" from 2, begin is 4 and end is 6, the line's size, because no
    // blank follows.
    size_t begin = from < line.size() ? line.find_first_not_of(kBlanks, from) : std::string::npos;
    if (begin == std::string::npos)
        return {std::string::npos, std::string::npos};
    size_t end = line.find_first_of(kBlanks, begin);
    return {begin, end == std::string::npos ? line.size() : end};
}

std::string text(const std::string& line, const Word& word)
{
    return line.substr(word.begin, word.end - word.begin);
}

std::string skipBlanks(const std::string& value)
{
    size_t begin = value.find_first_not_of(kBlanks);
    // An empty or all-blank value gives an empty string.
    return begin == std::string::npos ? std::string() : value.substr(begin);
}

// "a:" and "pkgs:" head a group of lines and name nothing.
bool isHeading(const std::string& line)
{
    size_t colon = line.find(':');
    // Only the first colon is checked, and only a colon at the very end counts: "pkgs:" is a
    // heading, while "a:b" and "a:b:" are not.
    return colon != std::string::npos && colon + 1 == line.size();
}

bool startsWith(const std::string& line, const char* prefix)
{
    // A line shorter than the prefix is compared whole, so it never matches.
    return line.compare(0, strlen(prefix), prefix) == 0;
}

// A value continues a field: the first part without its leading blanks,
// a later one after a newline.
void addValue(std::string& field, const std::string& value)
{
    // Example: an empty field and "  first" give "first"; a later "  next" then gives "first\n
    // next", and that later part keeps its blanks.
    std::string part = value;
    if (field.empty())
        part = skipBlanks(value);
    else
        field += "\n";
    field += part;
}

// A line that starts with the keyword selects the field.
struct KeywordField {
    const char* keyword;
    std::string* field;
};

int failure(const char* message)
{
    // The message goes through "%s", so its text is never read as a format.
    setErrorMessage("%s", message);
    return -1;
}

bool noVE(int veid)
{
    // INT_MAX is treated like 0: both mean no VE, so target gives an empty string and callers fall
    // back to a package or a distributive.
    return veid == 0 || veid == INT_MAX;
}

std::string target(int veid)
{
    return noVE(veid) ? std::string() : std::to_string(veid);
}

// The kinds the type names ask for; 0 when none.
int requestedKinds(const std::vector<std::string>& types)
{
    // Unknown type names add nothing. Example: {"rpm","app","x"} gives 1|4 = 5. An empty or
    // all-unknown list gives 0, which list reads as all kinds.
    int kinds = 0;
    for (const std::string& type : types)
        kinds |= type == "rpm"   ? KRAPackageManagerSystem::kRpm
                 : type == "os"  ? KRAPackageManagerSystem::kOS
                 : type == "app" ? KRAPackageManagerSystem::kApp
                                 : 0;
    return kinds;
}

int checkName(const std::string& name)
{
    // Every caller returns its non-zero result unchanged, before anything runs.
    return krasys_tools::checkToolWord(name, "package name", -1);
}

// A new record named by the line's word, on this platform.
template <class T>
T* recordNamed(const std::string& line, const Word& word)
{
    // The record is allocated on the heap, and ownership passes to append, which either stores it
    // or deletes it.
    auto* record = new T;
    record->name = text(line, word);
    record->platform = kLinux;
    return record;
}

template <class T>
void append(void* data, T* record)
{
    // With a null list the record is deleted, so the handlers can run without a result vector and
    // leak nothing.
    if (auto* result = static_cast<vptr_vector<DRAPackage>*>(data))
        result->push_back(record);
    else
        delete record;
}

} // namespace

KRAPackageManagerSystem::~KRAPackageManagerSystem() = default;

// ---- the runner

int KRAPackageManagerSystem::runKrpkg(const std::vector<std::string>& argv, LineHandler handler,
                                      void* data)
{
    HWExec runner;
    // Without a handler nothing is read line by line: execWithError runs to the end, and its
    // status is mapped through exitCode.
    if (!handler)
        return krasys_tools::exitCode(
            runner.execWithError(argvPointers(argv).data(), 0, kOutputLimit));
    // A failed start goes through reapFailedStart before its code is returned.
    if (int started =
            runner.execComplexBegin(argvPointers(argv).data(), GenExec::STREAM_OUT, kOutputLimit)) {
        krasys_tools::reapFailedStart(runner);
        return started;
    }
    bool more = true;
    // The loop stops when execComplexGet reports nothing more or no line is available; either way
    // execComplexEnd then gives the final status.
    while (runner.execComplexGet() > 0) {
        const char* line = runner.gets(GenExec::STREAM_OUT);
        if (!line)
            break;
        // Read to the end even when the handler is done: the tool must not
        // block on a full pipe.
        if (more)
            more = handler(line, data) != 0;
    }
    return krasys_tools::exitCode(runner.execComplexEnd());
}

// ---- operations

int KRAPackageManagerSystem::operateKrpkg(const char* op, int veid,
                                          const vptr_vector<DRAPackage>& packages,
                                          vptr_vector<DRAPackage>* result, int flags, int keep)
{
    // Only bits set in both the caller's flags and the operation's keep mask become options, in
    // this table's order. Example: install with kLocal|kDependencies keeps only kLocal, giving
    // "-C".
    static const struct {
        int bit;
        const char* argument;
    } kFlagArguments[] = {{kLocal, "-C"}, {kCheck, "-n"}, {kDependencies, "-w"}, {kForce, "-f"}};
    std::vector<std::string> argv = {krasys_paths::kKrpkg, op, "-q"};
    for (const auto& flag : kFlagArguments)
        if (flags & keep & flag.bit)
            argv.push_back(flag.argument);
    // base marks the end of the flag options. The rpm pass cuts back to it, which drops the VE and
    // the template names of the first pass.
    const size_t base = argv.size();
    if (veid != 0)
        argv.push_back(std::to_string(veid));

    std::vector<std::string> rpms;
    bool templates = false;
    // Null entries are skipped. Every other entry's name is checked, even when its type is neither
    // krtemplate nor rpm, but such entries are not passed on.
    for (const DRAPackage* package : packages) {
        if (!package)
            continue;
        if (int invalid = checkName(package->name))
            return invalid;
        if (package->type == "krtemplate") {
            argv.push_back(package->name);
            templates = true;
        } else if (package->type == "rpm") {
            rpms.push_back(package->name);
        }
    }
    // Records are parsed only when a result vector is given; otherwise runKrpkg collects the
    // output itself.
    LineHandler handler = result ? &parseOperationPkgs : nullptr;
    // The template pass also runs when no packages are given, so clean with an empty vector runs
    // "krpkg clean -q" alone.
    if (templates || packages.empty()) {
        if (int status = runKrpkg(argv, handler, result))
            return status;
    }
    if (rpms.empty())
        return 0;
    // Example: install on VE 101 with template t and rpms a and b runs "krpkg install -q 101 t",
    // then "krpkg install -q -p 101 a b".
    argv.resize(base);
    argv.push_back("-p");
    if (veid != 0)
        argv.push_back(std::to_string(veid));
    argv.insert(argv.end(), rpms.begin(), rpms.end());
    return runKrpkg(argv, handler, result);
}

int KRAPackageManagerSystem::install(int veid, const vptr_vector<DRAPackage>& packages,
                                     vptr_vector<DRAPackage>* result,
                                     const DRAPackageManagerOptions& options)
{
    // install and update can pass -C, -n and -f; -w is never passed for them.
    return operateKrpkg("install", veid, packages, result, options.flags, kLocal | kCheck | kForce);
}

int KRAPackageManagerSystem::remove(int veid, const vptr_vector<DRAPackage>& packages,
                                    vptr_vector<DRAPackage>* result,
                                    const DRAPackageManagerOptions& options)
{
    // remove can pass -n, -w and -f; -C is never passed for it.
    return operateKrpkg("remove", veid, packages, result, options.flags,
                        kCheck | kDependencies | kForce);
}

int KRAPackageManagerSystem::update(int veid, const vptr_vector<DRAPackage>& packages,
                                    vptr_vector<DRAPackage>* result,
                                    const DRAPackageManagerOptions& options)
{
    return operateKrpkg("update", veid, packages, result, options.flags, kLocal | kCheck | kForce);
}

int KRAPackageManagerSystem::clean(const vptr_vector<DRAPackage>& packages)
{
    // clean runs with no VE, flags or result, so only the operation, -q, -p for rpms and the
    // package names reach krpkg.
    return operateKrpkg("clean", 0, packages, nullptr, 0, 0);
}

// ---- listing

int KRAPackageManagerSystem::list(int veid, vptr_vector<DRAPackage>* result,
                                  const DRAPackage* package,
                                  const DRAPackageManagerListOptions& options)
{
    const int requested = requestedKinds(options.types);
    // Naming no recognised type means every kind, but the refusals below report errors only for
    // kinds that were asked for by name.
    const int kinds = requested ? requested : kAllKinds;
    const std::string where = target(veid);
    const DRAPackageKRTemplate* tmpl = nullptr;
    if (package && package->type == "krtemplate") {
        // A krtemplate type on another class is refused rather than read as a template.
        tmpl = dynamic_cast<const DRAPackageKRTemplate*>(package);
        if (!tmpl)
            return failure("Invalid krtemplate package");
        // The distributive is checked as well as the name because either may reach krpkg's vector.
        if (int invalid = checkName(tmpl->distributive))
            return invalid;
    }
    if (package) {
        if (int invalid = checkName(package->name))
            return invalid;
    }

    if (kinds & (kOS | kApp)) {
        // Templates are listed when there is no package, when there is a VE to list in, or when an
        // OS template's name narrows the listing. An application template or a non-template
        // package with no VE has nothing to list here.
        if (!package || !where.empty() || (tmpl && tmpl->os)) {
            std::vector<std::string> argv = {krasys_paths::kKrpkg, "list", "-q", "-i"};
            if (options.flags & kSummaries)
                argv.push_back("--with-summary");
            // -O or -A is added only when exactly one of the two template kinds is wanted; wanting
            // both adds neither.
            if ((kinds & (kOS | kApp)) == kOS)
                argv.push_back("-O");
            else if ((kinds & (kOS | kApp)) == kApp)
                argv.push_back("-A");
            // A VE wins over the package name, so with both only the VE's templates are listed.
            if (!where.empty())
                argv.push_back(where);
            else if (package)
                argv.push_back(package->name);
            if (int status = runKrpkg(argv, &parseListTmpls, result))
                return status;
        } else if (requested & kApp) {
            return failure("Package is not os template");
        } else if (requested & kOS) {
            return failure("Veid is not defined and package is not os template");
        }
    }

    if (!(kinds & kRpm))
        return 0;
    const bool rpmsAsked = (requested & kRpm) != 0;
    // Without an explicit rpm request each refusal below returns 0 and leaves whatever the
    // template part appended.
    if (options.flags & kCompatible)
        return rpmsAsked ? failure("Cannot list rpms compatible for package") : 0;
    if (!tmpl)
        return rpmsAsked ? failure("Unknown krtemplate to list rpms included in it") : 0;
    if (where.empty() && !tmpl->os && tmpl->distributive.empty())
        return rpmsAsked ? failure("Unknown package distributive and veid") : 0;

    InfoTmplRmps state;
    state.result = result;
    // Every listed rpm gets the OS template as its distributive: the template's own name when it
    // is an OS template, else its distributive.
    state.osTemplate = tmpl->os ? tmpl->name : tmpl->distributive;
    std::vector<std::string> argv = {krasys_paths::kKrpkg, "info", "-q", "-i"};
    // -F names the VE when there is one, else the distributive of an application template; an OS
    // template with no VE gets no -F.
    if (!where.empty())
        argv.insert(argv.end(), {"-F", where});
    else if (!tmpl->os)
        argv.insert(argv.end(), {"-F", tmpl->distributive});
    argv.insert(argv.end(), {tmpl->name, "packages"});
    return runKrpkg(argv, &parseInfoTmplRmps, &state);
}

// ---- describing one package

int KRAPackageManagerSystem::getInfo(int veid, DRAPackage* package)
{
    if (!package)
        return failure("Invalid krtemplate package");
    // The class must match the type string: a krtemplate or rpm record of another class, or any
    // other type, is refused.
    auto* tmpl =
        package->type == "krtemplate" ? dynamic_cast<DRAPackageKRTemplate*>(package) : nullptr;
    auto* rpm = package->type == "rpm" ? dynamic_cast<DRAPackageRpm*>(package) : nullptr;
    // Only the readers' two classes carry a distributive to fall back on.
    if (!tmpl && !rpm)
        return failure("Invalid krtemplate package");
    const std::string& distributive = tmpl ? tmpl->distributive : rpm->distributive;
    if (int invalid = checkName(package->name))
        return invalid;
    if (int invalid = checkName(distributive))
        return invalid;

    // Example: an rpm with distributive d and no VE gets "-F d"; an OS template with no VE gets no
    // -F and is looked up by its name alone.
    const bool osTemplate = tmpl && tmpl->os;
    std::string where = target(veid);
    if (where.empty() && !osTemplate)
        where = distributive;
    // This fails only for a non-OS record that has no VE and an empty distributive.
    if (!osTemplate && where.empty())
        return failure("Unknown package distributive and veid");

    package->platform = kLinux;
    std::vector<std::string> argv = {krasys_paths::kKrpkg, "info", "-q", "-i"};
    // -p makes krpkg describe an rpm rather than a template.
    if (rpm)
        argv.push_back("-p");
    if (!where.empty())
        argv.insert(argv.end(), {"-F", where});
    // An empty name is left out rather than passed as an empty word.
    if (!package->name.empty())
        argv.push_back(package->name);
    // The caller's record is filled in place through the state struct; nothing is appended.
    if (tmpl) {
        InfoTmpl state;
        state.record = tmpl;
        return runKrpkg(argv, &parseInfoTmpl, &state);
    }
    InfoRpm state;
    state.record = rpm;
    return runKrpkg(argv, &parseInfoRpm, &state);
}

// ---- the line handlers

int KRAPackageManagerSystem::parseOperationPkgs(const char* line, void* data)
{
    const std::string current(line);
    // Headings such as "pkgs:" and blank lines add no record. Every line returns 1, so reading
    // goes on.
    if (isHeading(current))
        return 1;
    Word first = wordAt(current, 0);
    if (!first.found())
        return 1;
    // The first word is the name, and the third, when present, is the version; the second word is
    // skipped. Example: "bash x 4.2" gives name bash and version 4.2.
    auto* record = recordNamed<DRAPackageRpm>(current, first);
    Word second = wordAt(current, first.end);
    if (second.found()) {
        Word third = wordAt(current, second.end);
        if (third.found())
            record->version = text(current, third);
    }
    append(data, record);
    return 1;
}

int KRAPackageManagerSystem::parseListTmpls(const char* line, void* data)
{
    const std::string current(line);
    Word first = wordAt(current, 0);
    if (!first.found())
        return 1;
    // Each record starts as an OS template named by the first word.
    auto* record = recordNamed<DRAPackageKRTemplate>(current, first);
    record->os = true;
    Word second = wordAt(current, first.end);
    // A second word that starts with a digit leaves the line as an OS template with no summary.
    if (second.found() && !isdigit(static_cast<unsigned char>(current[second.begin]))) {
        if (current[second.begin] == ':') {
            // The summary is everything after the colon, blanks and later words included. Example:
            // "t1 :first image" gives "first image".
            record->summary = current.substr(second.begin + 1);
        } else {
            // "<os template> <application template> [:summary]"
            record->distributive = record->name;
            // Example: "os1 app1 :web" gives name app1, distributive os1 and summary "web".
            record->name = text(current, second);
            record->os = false;
            Word third = wordAt(current, second.end);
            if (third.found() && current[third.begin] == ':')
                record->summary = current.substr(third.begin + 1);
        }
    }
    append(data, record);
    return 1;
}

int KRAPackageManagerSystem::parseInfoTmplRmps(const char* line, void* data)
{
    auto* state = static_cast<InfoTmplRmps*>(data);
    // Leading blanks are dropped and trailing ones kept; a blank line adds nothing.
    std::string name = skipBlanks(line);
    if (name.empty())
        return 1;
    auto* record = new DRAPackageRpm;
    record->name = name;
    record->distributive = state->osTemplate;
    record->platform = kLinux;
    // A null result vector makes append delete the record.
    append(state->result, record);
    return 1;
}

int KRAPackageManagerSystem::parseInfoTmpl(const char* line, void* data)
{
    auto* state = static_cast<InfoTmpl*>(data);
    DRAPackageKRTemplate& record = *state->record;
    const std::string current(line);
    const KeywordField keywords[] = {{"name:", &record.name},
                                     {"summary:", &record.summary},
                                     {"description:", &record.description},
                                     {"config_path:", &record.configPath}};
    // A keyword line makes its field the current one. Only the name is cleared first, so krpkg's
    // name replaces the caller's; the other fields are extended through addValue.
    for (const auto& keyword : keywords) {
        if (!startsWith(current, keyword.keyword))
            continue;
        state->field = keyword.field;
        if (keyword.field == &record.name)
            record.name.clear();
        addValue(*state->field, current.substr(strlen(keyword.keyword)));
        return 1;
    }
    // Any other heading ends the current field, and lines are then ignored until the next keyword.
    // Other lines continue the current field whole, leading blanks included.
    if (isHeading(current))
        state->field = nullptr;
    else if (state->field)
        addValue(*state->field, current);
    return 1;
}

int KRAPackageManagerSystem::parseInfoRpm(const char* line, void* data)
{
    auto* state = static_cast<InfoRpm*>(data);
    DRAPackageRpm& record = *state->record;
    const std::string current(line);
    // Once Description: has been seen, every later line goes to the description, keyword lines
    // included.
    if (state->description) {
        addValue(record.description, current);
        return 1;
    }
    const KeywordField keywords[] = {{"Summary", &record.summary}, {"Version", &record.version}};
    for (const auto& keyword : keywords) {
        if (!startsWith(current, keyword.keyword))
            continue;
        // Blanks and colons after the keyword are skipped. Example: "Version : 1.2" gives "1.2",
        // and a bare "Version" gives an empty version.
        size_t value = current.find_first_not_of(" \t:", strlen(keyword.keyword));
        *keyword.field = value == std::string::npos ? std::string() : current.substr(value);
        return 1;
    }
    // Lines before the description that match no keyword are ignored.
    if (startsWith(current, "Description:")) {
        record.description = skipBlanks(current.substr(strlen("Description:")));
        state->description = true;
    }
    return 1;
}

// ---- the template tools' configuration

std::string KRAPackageManagerSystem::getKRTTFileName() const
{
    return krasys_paths::onNode(krttPath);
}

int KRAPackageManagerSystem::getConf(KRAEzConfig* config)
{
    std::ifstream in(getKRTTFileName());
    // A missing or unreadable file fails before the config is touched.
    if (!in)
        return failure(emCfgNotFound);
    // A null config only checks that the file opens.
    if (config)
        in >> *config;
    return 0;
}

int KRAPackageManagerSystem::setConf(const KRAEzConfig& config)
{
    const std::string path = getKRTTFileName();
    std::ifstream in(path);
    if (!in)
        return failure(emCfgNotFound);
    KRAEzConfigMerger merger;
    // The merger combines the file's present text with the new config, and the text written is
    // taken from the merger after the input is closed.
    merger.merge(in, config);
    in.close();
    // The password must not be readable by others for a moment either: the
    // new file is made with the narrowed mode before anything is written.
    const unsigned keptMode = config.httpProxyPassword.empty() ? 07777 : 0600;
    // The mode depends only on whether the new config has a proxy password: an empty one gives
    // 07777, any other gives 0600. A non-zero replaceFile result becomes -1.
    return krasys_files::replaceFile(path, merger.text(), keptMode) == 0 ? 0 : -1;
}
