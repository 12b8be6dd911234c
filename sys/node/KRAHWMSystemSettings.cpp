// The node's platform setup changed on the node itself: node-wide settings
// checked against the vocabulary (two of them applied to the running system),
// and the redirect services, one small file per service that the platform's
// init script reads.
#include "sys/node/KRAHWMSystem.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/UniqueHandle.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "sys/internal/BackupFiles.h"
#include "sys/internal/LineBreaks.h"
#include "sys/internal/PlatformPaths.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using kracommon_files::UniqueDir;

namespace {

const int kSettingsFailed = -11;
const int kRedirectFailed = -1;
const int kNode = 0;
const unsigned kToolOutputLimit = 100000;
const char kGlobalCategory[] = "kr_global";
const char kConfSuffix[] = ".conf";
const size_t kConfSuffixLength = sizeof(kConfSuffix) - 1;
// The shortest service file name: at least one character before ".conf".
const size_t kMinServiceFileName = kConfSuffixLength + 1;

std::string caseOf(const char* text, int (*convert)(int))
{
    std::string out = text ? text : "";
    for (char& c : out)
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return out;
}

bool isDecimal(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// A parameter whose data child reads as a non-zero number may not be set.
bool isReadOnly(KRAVOCIterator& parameter)
{
    std::string data;
    if (parameter.getValue(&data, "data") != 0)
        return false;
    char* end = nullptr;
    long value = strtol(data.c_str(), &end, 10);
    return end != data.c_str() && value != 0;
}

// Every check of one raw setting, before anything is run or written: "" when
// it may be applied, else the refusal.
int checkSetting(const KRAVOCIterator& category, const KRARawValue& raw)
{
    const std::string upper = caseOf(raw.name, toupper);
    std::unique_ptr<KRAVOCIterator> parameter(
        new KRAVOCIterator(const_cast<KRAVOCIterator*>(&category)));
    if (parameter->seekParameter(caseOf(raw.name, tolower)) != 0) {
        setErrorMessage("unknown parameter '%s'", upper.c_str());
        return -1;
    }
    if (isReadOnly(*parameter)) {
        setErrorMessage("parameter is read-only '%s'", upper.c_str());
        return -1;
    }
    const char* value = raw.value ? raw.value : "";
    // A value stands on a line of the node's configuration; a line break
    // is refused here, before a tool would apply the value at once.
    if (krasys_files::holdsLineBreak(value)) {
        setErrorMessage("can't set parameter '%s' : the value holds a line break", upper.c_str());
        return -1;
    }
    if ((upper == "VE_ROOT" || upper == "VE_PRIVATE") && !strstr(value, "$VEID")) {
        setErrorMessage("parameter '%s' should contains $VEID", upper.c_str());
        return -1;
    }
    // The value becomes a word of krctl's command line: only a number, so
    // it can never be read as an option.
    if (upper == "VE0CPUUNITS" && !isDecimal(value)) {
        setErrorMessage("can't set parameter '%s' : not a number", upper.c_str());
        return -1;
    }
    return 0;
}

// Runs the tool that puts a setting into effect at once, for the settings
// that have one; 0 or -1 with the tool's error text.
int applySetting(const KRARawValue& raw)
{
    const std::string upper = caseOf(raw.name, toupper);
    const std::string value = raw.value ? raw.value : "";
    std::vector<std::string> words;
    if (upper == "VE0CPUUNITS")
        words = {krasys_paths::kKrctl, "set", "0", "--cpuunits", value};
    else if (upper == "KRPRIVRANGE")
        words = {krasys_paths::kSysctl, "-w", "kernel.krprivrange=" + value};
    else
        return 0;
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    HWExec runner;
    if (runner.execWithError(argv.data(), 0, kToolOutputLimit) == 0)
        return 0;
    const std::string reason = getErrorMessage();
    setErrorMessage("can't set parameter '%s' : %s", upper.c_str(), reason.c_str());
    return -1;
}

// ---- redirect services

// What the platform's init script takes for a service file.
bool isServiceFileName(const char* name)
{
    size_t length = strlen(name);
    return name[0] != '.' && length >= kMinServiceFileName &&
           strcmp(name + length - kConfSuffixLength, kConfSuffix) == 0;
}

// An id becomes a file name in the services directory: no separator, no
// hidden or parent name.
bool isServiceId(const std::string& id)
{
    if (id.empty() || id[0] == '.')
        return false;
    for (char c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
            return false;
    return true;
}

UniqueDir openServicesDir()
{
    const std::string path = krasys_paths::onNode(krasys_paths::kRedirectDir);
    UniqueDir dir(opendir(path.c_str()));
    if (!dir)
        setErrorMessage("opendir '%s' : %s", path.c_str(), strerror(errno));
    return dir;
}

// The ids of the service files, in directory order.
std::vector<std::string> serviceIds(DIR* dir)
{
    std::vector<std::string> ids;
    while (struct dirent* entry = readdir(dir)) {
        if (isServiceFileName(entry->d_name))
            ids.emplace_back(entry->d_name, strlen(entry->d_name) - kConfSuffixLength);
    }
    return ids;
}

bool isOffline(const KRAKRConfig& config, const std::string& id)
{
    for (auto it = config.offlineServices.begin(); it != config.offlineServices.end(); ++it)
        if (it->c_str() && id == it->c_str())
            return true;
    return false;
}

int decimalOf(const KRARawList& keys, const char* name)
{
    auto it = keys.find(name);
    return it == keys.end() || !it->value ? 0 : atoi(it->value);
}

int writeServiceFile(const KRARedirectService& service)
{
    std::unique_ptr<KRARawConfig> raw(KRAVEAccess::newKRARawConfig());
    const std::string port = std::to_string(service.port);
    const std::string veid = std::to_string(service.dstVeid);
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (!raw || !direct || raw->rawKeys.push_back(KRARawValue("PORT", port.c_str())) != 0 ||
        raw->rawKeys.push_back(KRARawValue("DST_VEID", veid.c_str())) != 0)
        return -1;
    const std::string path = KRAHWMSystem::getRedirectServicePath(service.id);
    return direct->saveKRARawConfigByPath(*raw, path.c_str(), false);
}

// "<step> '<path>' : <reason>", the redirect operations' file failures.
int redirectFailure(const char* step, const std::string& path)
{
    setErrorMessage("%s '%s' : %s", step, path.c_str(), strerror(errno));
    return kRedirectFailed;
}

} // namespace

int KRAHWMSystem::setKRConfig(const KRAKRConfig& config)
{
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> category(voc.get() ? voc->readCategory(kGlobalCategory)
                                                       : nullptr);
    if (!category) {
        setErrorMessage("can't read category '%s'", kGlobalCategory);
        return kSettingsFailed;
    }
    // Every key is checked before any tool runs: a refused key leaves the
    // running system and the file as they were.
    for (auto it = config.rawKeys.begin(); it != config.rawKeys.end(); ++it)
        if (checkSetting(*category, *it) != 0)
            return kSettingsFailed;
    for (auto it = config.rawKeys.begin(); it != config.rawKeys.end(); ++it)
        if (applySetting(*it) != 0)
            return kSettingsFailed;
    if (!veaccess || veaccess->saveKRConfig(config) != 0) {
        setErrorMessage("cannot write VE#%d config", kNode);
        return kSettingsFailed;
    }
    return 0;
}

std::string KRAHWMSystem::getRedirectServicePath(const std::string& id)
{
    return krasys_paths::onNode(krasys_paths::kRedirectDir) + id + kConfSuffix;
}

int KRAHWMSystem::getRedirectServices(std::vector<KRARedirectService>* out)
{
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config) {
        const std::string reason = getErrorMessage();
        setErrorMessage("can't get KR config : %s", reason.c_str());
        return kRedirectFailed;
    }
    UniqueDir dir = openServicesDir();
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (!dir || !direct)
        return kRedirectFailed;
    for (const std::string& id : serviceIds(dir.get())) {
        std::unique_ptr<KRARawConfig> raw(
            direct->getKRARawConfigByPath(getRedirectServicePath(id).c_str()));
        if (!raw)
            continue;
        KRARedirectService service;
        service.id = id;
        service.isDefault = isOffline(*config, id);
        service.port = decimalOf(raw->rawKeys, "PORT");
        service.dstVeid = decimalOf(raw->rawKeys, "DST_VEID");
        out->push_back(service);
    }
    return 0;
}

int KRAHWMSystem::setRedirectServices(const std::vector<KRARedirectService>& services)
{
    // Ids become file names: every one is checked before a file is touched.
    for (const KRARedirectService& service : services) {
        if (!isServiceId(service.id)) {
            setErrorMessage("invalid redirect service id '%s'", service.id.c_str());
            return kRedirectFailed;
        }
    }
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    if (!config) {
        setErrorMessage("can't get KR config");
        return kRedirectFailed;
    }
    config->offlineServices.clear();
    std::map<std::string, const KRARedirectService*> wanted;
    for (const KRARedirectService& service : services)
        wanted[service.id] = &service;

    UniqueDir dir = openServicesDir();
    if (!dir)
        return kRedirectFailed;
    KRABackupFiles backups;
    auto keep = [&](const KRARedirectService& service) {
        if (service.isDefault)
            config->offlineServices.push_back(KRAVMString(service.id.c_str()));
        if (writeServiceFile(service) != 0)
            return redirectFailure("write file", getRedirectServicePath(service.id));
        return 0;
    };
    for (const std::string& id : serviceIds(dir.get())) {
        const std::string path = getRedirectServicePath(id);
        if (backups.add(path.c_str()) != 0)
            return redirectFailure("backup file", path);
        auto found = wanted.find(id);
        if (found == wanted.end()) {
            unlink(path.c_str());
            continue;
        }
        if (keep(*found->second) != 0)
            return kRedirectFailed;
        wanted.erase(found);
    }
    for (const auto& entry : wanted)
        if (keep(*entry.second) != 0)
            return kRedirectFailed;

    const std::string configPath = krasys_paths::onNode(krasys_paths::kKRConfig);
    if (backups.add(configPath.c_str()) != 0)
        return redirectFailure("backup file", configPath);
    if (veaccess->saveKRConfig(*config) != 0) {
        setErrorMessage("cannot write VE#%d config", kNode);
        return kRedirectFailed;
    }
    const char* argv[] = {krasys_paths::kKrInitScript, "offsrvrestart", nullptr};
    HWExec runner;
    if (runner.execWithError(argv, 0, kToolOutputLimit) != 0) {
        const std::string reason = getErrorMessage();
        setErrorMessage("reconfigure redirect : %s", reason.c_str());
        return kRedirectFailed;
    }
    backups.clear();
    return 0;
}
