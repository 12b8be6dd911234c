/*
 * Builds a platform node in a temporary root for the system layer's tests and answers VE queries
 * from an in-memory table. The SysRoot constructor points the platform root at the tree, makes its
 * directories, writes the node configuration and an empty VE info file, and makes FixtureVEAccess
 * the default VE access. addVE writes each VE to disk and also into the fixture's ves map, which
 * getVE and getVEList answer from, each building a new object per call. saveVEConfig only records
 * what it is given. runInSysRoot ties a body to one temporary root and one SysRoot, whose
 * destructor clears the platform root.
 */
#include "sys/support/SysRoot.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/registration/KRASysFunctionality.h"

#include <sys/stat.h>

#include <memory>

namespace krasystest {

namespace {

// Declares FixtureVEAccess as a VE access; SysRoot's access is initialised from this object, and
// the constructor selects the type by its typeid.
KRADeclareVEAccess<FixtureVEAccess> fixtureAccess;

// Starting the search at 1 skips the leading slash: for "/a/b/c" it makes "/a", "/a/b", then
// "/a/b/c"; a mkdir on a directory that already exists fails and is ignored.
void makeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

void append(const std::string& path, const std::string& text)
{
    std::string old = kratest::readFile(path);
    EXPECT_TRUE(kratest::writeFile(path, old + text)) << path;
}

// A template's texts are only pointed at: both must live while it is stored.
struct TemplateText {
    // "centos/7" gives name "centos" and version "7"; text without a slash is all name and leaves
    // version empty.
    explicit TemplateText(const std::string& text)
    {
        size_t slash = text.find('/');
        name = text.substr(0, slash);
        if (slash != std::string::npos)
            version = text.substr(slash + 1);
    }
    KRATemplate get() const
    {
        // An empty version is passed as nullptr rather than as an empty string.
        return KRATemplate(name.c_str(), version.empty() ? nullptr : version.c_str());
    }
    std::string name;
    std::string version;
};

// The VE's templates into its configuration.
void fillTemplates(KRAVEConfig& config, const FixtureVEAccess::VE& ve)
{
    if (!ve.osTemplate.empty())
        config.setOSTemplate(TemplateText(ve.osTemplate).get());
    for (const std::string& text : ve.templates)
        config.templates.push_back(TemplateText(text).get());
}

} // namespace

KRAVEList* FixtureVEAccess::getVEList()
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    auto* list = new KRAVEList(bufs.get(), -1, nullptr);
    // Every VE gets its state; only a VE with an OS template or other templates gets a
    // configuration encoded into the list's buffers and its offset stored on the entry.
    for (const auto& ve : ves) {
        KRAVEEntry* entry = (*list)[ve.first];
        entry->setState(ve.second.state);
        if (ve.second.osTemplate.empty() && ve.second.templates.empty())
            continue;
        KRAVEConfig config(nullptr, list->getAccessBufs(), -1);
        fillTemplates(config, ve.second);
        entry->setConfigOffset(config.decodeFresh(list->getAccessBufs()->write()));
    }
    return list;
}

KRAKRConfig* FixtureVEAccess::getKRConfig()
{
    // When newKRConfig gives null, null is returned without setting anything.
    KRAKRConfig* config = newKRConfig();
    if (config) {
        config->setLockDir(lockDir.c_str());
        config->setVERootVar(veRoot.c_str());
        config->setVEPrivateVar(vePrivate.c_str());
        if (!templateDir.empty())
            config->setTemplateDir(templateDir.c_str());
        if (!logFile.empty())
            config->setLogFile(logFile.c_str());
    }
    return config;
}

KRAVECore* FixtureVEAccess::getVE(int veid)
{
    // An id never added gives null, as the test expects for 102.
    auto found = ves.find(veid);
    if (found == ves.end())
        return nullptr;
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    // The root and private values are the resolved paths that addVE stored, not the $VEID
    // patterns.
    auto* ve = new KRAVECore(veid, bufs.get());
    ve->state = found->second.state;
    ve->setVERootVar(found->second.root.c_str());
    ve->setVEPrivateVar(found->second.privateArea.c_str());
    fillTemplates(*ve, found->second);
    // Each stored QoS value is inserted, so the VE statistics can be read from the VE.
    for (const KRAQOS& value : found->second.qos) // VE statistics
        ve->qos.insert(value);
    return ve;
}

int FixtureVEAccess::saveVEConfig(int veid, const KRAVEConfig& config, bool flag)
{
    // Records the VE id, the configuration's type and the flag, then reports success without
    // writing any file.
    saved.push_back({veid, config.getType().getType(), flag});
    return 0;
}

SysRoot::SysRoot(const std::string& root) : access(fixtureAccess), m_root(root)
{
    // Strict tools make any start without a scripted answer fail the test.
    tools.strict = true;
    setKRASystemRoot(root.c_str());
    makeDirectories(root + krasys_paths::kKRScriptsDir);
    makeDirectories(root + "/proc/kr");
    makeDirectories(lockDir());
    makeDirectories(root + "/vz/root");
    makeDirectories(root + "/vz/private");
    makeDirectories(templateDir());
    access.templateDir = templateDir();
    access.lockDir = lockDir();
    // These $VEID patterns go both into the node configuration file and into the KR configuration
    // that getKRConfig returns.
    access.veRoot = root + "/vz/root/$VEID";
    access.vePrivate = root + "/vz/private/$VEID";
    EXPECT_TRUE(kratest::writeFile(root + krasys_paths::kKRConfig,
                                   "LOCKDIR=\"" + access.lockDir + "\"\nVE_ROOT=\"" +
                                       access.veRoot + "\"\nVE_PRIVATE=\"" + access.vePrivate +
                                       "\"\n"));
    EXPECT_TRUE(kratest::writeFile(root + krasys_paths::kVEInfo, ""));
    // From here on the default VE access is the fixture, which is what veaccess hands out in the
    // tests.
    EXPECT_EQ(KRAVEAccess::setDefaultAccess(typeid(FixtureVEAccess)), 0);
}

SysRoot::~SysRoot()
{
    setKRASystemRoot(nullptr);
}

std::string SysRoot::veRoot(int veid) const
{
    return m_root + "/vz/root/" + std::to_string(veid);
}

std::string SysRoot::vePrivate(int veid) const
{
    return m_root + "/vz/private/" + std::to_string(veid);
}

void SysRoot::addVE(int veid, const std::string& lines, int state)
{
    makeDirectories(veRoot(veid));
    makeDirectories(vePrivate(veid));
    std::string config = m_root + krasys_paths::kKRScriptsDir + std::to_string(veid) + ".conf";
    EXPECT_TRUE(kratest::writeFile(config, "VE_ROOT=\"" + veRoot(veid) + "\"\nVE_PRIVATE=\"" +
                                               vePrivate(veid) + "\"\n" + lines));
    // The fixture entry holds the state, root and private paths, no OS template, no templates and
    // no QoS values.
    access.ves[veid] = {state, veRoot(veid), vePrivate(veid), std::string(), {}, {}};
}

void SysRoot::addVeinfoLine(const std::string& line)
{
    append(m_root + krasys_paths::kVEInfo, line + "\n");
}

int runInSysRoot(const std::function<void(SysRoot& node)>& body, kratest::TempDir::Place place,
                 const std::string& folderName)
{
    // The SysRoot lives only while the body runs, so its destructor clears the platform root
    // before runInTmpRoot returns; its result is returned unchanged.
    return kralibtest::runInTmpRoot(
        [&](const std::string& root) {
            SysRoot node(root);
            body(node);
        },
        place, folderName);
}

} // namespace krasystest
