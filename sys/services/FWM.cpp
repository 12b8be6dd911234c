#include "sys/services/FWM.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"
#include "sys/platform/VEExec.h"
#include "sys/services/internal/RuleTexts.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVECore.h"

#include <cstdio>
#include <string>
#include <vector>

const char* req_enable[] = {krasys_paths::kIptables, "-P", "CHAIN", "DROP", nullptr};
const char* req_disable[] = {krasys_paths::kIptables, "-P", "CHAIN", "ACCEPT", nullptr};
const char* req_clear[] = {krasys_paths::kIptables, "-F", "CHAIN", nullptr};
const char* req_save[] = {krasys_paths::kVEIptablesInit, "save", "active", nullptr};

namespace {

const int kLineSize = 8192;
const unsigned kOutputLimit = 100000;

// The built-in chains, each with the own chain its jump enters.
const char* const kBuiltIn[] = {"INPUT", "OUTPUT", "FORWARD"};
const char* const kOwn[] = {"KR_INPUT", "KR_OUTPUT", "KR_FORWARD"};

bool abnormal(int status)
{
    return status < 0 || (status & 0x7f) != 0;
}

bool refused(int status)
{
    return !abnormal(status) && ((status >> 8) & 0xff) != 0;
}

// The command inside the VE, output and error collected: the wait status,
// negative when it could not start (a VE not running too).
int run(const KRAVECore& ve, const char* const* argv)
{
    VEExec runner(&ve, kLineSize);
    return runner.execWithError(argv, 0, kOutputLimit);
}

int run(const KRAVECore& ve, const std::vector<std::string>& words)
{
    return run(ve, krasys_tools::argvPointers(words).data());
}

std::string withSuffix(const std::string& value, char separator, const std::string& suffix)
{
    return suffix.empty() ? value : value + separator + suffix;
}

std::string address(const FWNetAddress& address)
{
    return withSuffix(address.address, '/', address.mask);
}

std::string ports(const FWPortRange& ports)
{
    return withSuffix(std::to_string(ports.first), ':',
                      ports.last == -1 ? std::string() : std::to_string(ports.last));
}

// The words of a rule's "-A" or "-D", options in their fixed order.
std::vector<std::string> ruleWords(const FWRule& rule)
{
    std::vector<std::string> words = {krasys_paths::kIptables, rule.allowed != 0 ? "-A" : "-D",
                                      rule.chain, "-j", rule.policy};
    auto option = [&words](bool set, const char* name, const std::string& value) {
        if (set) {
            words.push_back(name);
            words.push_back(value);
        }
    };
    option(!rule.protocol.empty(), "--protocol", rule.protocol);
    option(!rule.sourceAddress.address.empty(), "--src", address(rule.sourceAddress));
    option(!rule.destinationAddress.address.empty(), "--destination",
           address(rule.destinationAddress));
    option(rule.sourcePorts.first != -1, "--source-port", ports(rule.sourcePorts));
    option(rule.destinationPorts.first != -1, "--destination-port", ports(rule.destinationPorts));
    option(!rule.inputInterface.empty(), "--in-interface", rule.inputInterface);
    option(!rule.outputInterface.empty(), "--out-interface", rule.outputInterface);
    return words;
}

// The rule's name is the failure's text as it stands: "%" signs are no format.
int ruleFailed(const FWRule& rule)
{
    setErrorMessage("%s", rule.name.c_str());
    return -4;
}

} // namespace

FWM::FWM(const KRAVECore& ve) : m_ve(ve)
{}

FWM::~FWM() = default;

int FWM::init()
{
    if (!m_ve.isRunning())
        return -2;
    m_config = std::make_unique<FWConfig>(m_ve);
    return m_config->checkOut();
}

int FWM::saveConfig()
{
    return m_config ? m_config->checkIn() : -1;
}

int FWM::initChains()
{
    for (size_t pair = 0; pair < 3; ++pair) {
        const std::string builtIn = kBuiltIn[pair];
        const std::string own = kOwn[pair];
        const std::string ipt = krasys_paths::kIptables;
        // What an earlier setup left goes first, whether it is there or not.
        run(m_ve, {ipt, "-F", own});
        run(m_ve, {ipt, "-D", builtIn, "-j", own});
        run(m_ve, {ipt, "-D", builtIn, "-j", "ACCEPT", "--protocol", "icmp"});
        run(m_ve, {ipt, "-X", own});
        // "-I" inserts at the head: the ICMP accept ends up before the jump.
        if (run(m_ve, {ipt, "-N", own}) != 0 || run(m_ve, {ipt, "-I", builtIn, "-j", own}) != 0 ||
            run(m_ve, {ipt, "-I", builtIn, "-j", "ACCEPT", "--protocol", "icmp"}) != 0)
            return -14;
    }
    int on = 0;
    int result = isEnabled(&on);
    if (result != 0)
        return result;
    if (on && !m_applying)
        enable(1);
    return 0;
}

int FWM::setChain(const char** table, const char* chain)
{
    table[2] = chain;
    int status = run(m_ve, table);
    if (abnormal(status))
        return -1;
    if (refused(status)) {
        initChains();
        table[2] = chain; // initChains may have run other tables meanwhile
        if (run(m_ve, table) != 0)
            return -1;
    }
    return 0;
}

int FWM::setRule(const FWRule& rule)
{
    std::vector<std::string> words = ruleWords(rule);
    int status = run(m_ve, words);
    if (abnormal(status))
        return -1;
    if (refused(status)) {
        // Deleting a rule its chain does not hold leaves what was wanted.
        if (rule.allowed == 0)
            return 0;
        initChains();
        if (run(m_ve, words) != 0)
            return -1;
    }
    return 0;
}

int FWM::clearChains()
{
    for (const char* own : kOwn)
        if (setChain(req_clear, own) != 0)
            return -1;
    return 0;
}

int FWM::isEnabled(int* on)
{
    if (!m_config)
        return -1;
    const char* argv[] = {krasys_paths::kIptables, "-L", "INPUT", nullptr};
    VEExec runner(&m_ve, kLineSize);
    if (runner.exec(GenExec::STREAM_OUT, argv, nullptr) != 0)
        return -8;
    const char* line = runner.gets(GenExec::STREAM_OUT);
    char policy[64];
    if (line && sscanf(line, "Chain %*s (policy %63s", policy) == 1) {
        *on = policy[0] != 'A';
        return 0; // the listing is ended with the runner
    }
    return runner.wait() == 0 ? -7 : -8;
}

int FWM::enable(int force)
{
    // isEnabled answers -1 before init.
    int on = 0;
    int result = isEnabled(&on);
    if (result != 0)
        return result;
    if (!force && on)
        return 0;
    struct Applying {
        bool& flag;
        bool was;
        ~Applying() { flag = was; }
    } applying{m_applying, m_applying};
    m_applying = true;
    if (clearChains() != 0 && (result = initChains()) != 0)
        return result;
    std::vector<FWRule>& rules = m_config->rules();
    for (size_t i = 0; i < rules.size(); ++i) {
        m_config->setCursor(i);
        if (setRule(rules[i]) != 0) {
            // Off, but the list stays: a later save must not erase the file.
            switchOff();
            return ruleFailed(rules[i]);
        }
    }
    return setPolicies(req_enable, -5);
}

int FWM::setPolicies(const char** table, int failure)
{
    for (const char* builtIn : kBuiltIn)
        if (setChain(table, builtIn) != 0)
            return failure;
    return save(0);
}

int FWM::switchOff()
{
    int result = 0;
    if (clearChains() != 0 && (result = initChains()) != 0)
        return result;
    return setPolicies(req_disable, -13);
}

int FWM::disable()
{
    if (!m_config)
        return -1;
    int result = 0;
    if (clear() != 0 && (result = initChains()) != 0)
        return result;
    return setPolicies(req_disable, -13);
}

int FWM::set(const FWRule& rule)
{
    if (!m_config)
        return -1;
    // A new rule that could never be listed is refused before the tool sees it.
    if (m_config->seek(rule) != 0 && !krasys_services::isStorableRule(rule))
        return -9;
    if (setRule(rule) != 0)
        return ruleFailed(rule);
    int result = m_config->set(rule);
    if (result != 0)
        return result;
    return save(0);
}

int FWM::del(const FWRule& rule)
{
    if (!m_config)
        return -1;
    if (m_config->seek(rule) != 0)
        return -10;
    FWRule removed = rule;
    removed.allowed = m_config->rules()[m_config->cursor()].allowed;
    if (removed.allowed != 0) {
        removed.allowed = 0;
        // The list keeps the rule as long as its chain does.
        if (setRule(removed) != 0)
            return ruleFailed(removed);
    }
    m_config->del(rule);
    return save(0);
}

int FWM::clear()
{
    // isEnabled answers -1 before init.
    int on = 0;
    int result = isEnabled(&on);
    if (result != 0)
        return result;
    m_config->clear();
    if (clearChains() != 0)
        return -13;
    return save(0);
}

int FWM::save(int)
{
    return run(m_ve, req_save) != 0 ? -15 : 0;
}
