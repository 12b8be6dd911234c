#include "runtime/director/DRAPluginLoader.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "common/OpenDir.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/request/KRAVOCLocal.h"
#include "runtime/core/KRAExternOpFactory.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/KRADirector.h"
#include "runtime/internal/PluginPaths.h"

#include <dlfcn.h>

#include <algorithm>

namespace {

// The plug-in loader's messages go out whatever the log level.
constexpr int kPluginLog = 0;

// Queue and pool limits of an external plug-in's operator.
constexpr int kExternQueue = 10;
constexpr int kExternPool = 10;
constexpr int kExternHeavyPool = 20;
constexpr int kExternUrgentPool = 4;

// Drops the last three characters (taken to be ".so") and appends suffix: "/d/foo/foo.so" with
// ".conf" gives "/d/foo/foo.conf". A path shorter than three characters keeps them all.
std::string withSuffix(const std::string& path, const char* suffix)
{
    return (path.size() >= 3 ? path.substr(0, path.size() - 3) : path) + suffix;
}

// Zero without a vocabulary, so init's before-count is then 0.
size_t vocabularySize()
{
    return OpVocabulary ? OpVocabulary->size() : 0;
}

} // namespace

// ---- libraries ---------------------------------------------------------------------

DRAStaticLoadedLibrary::~DRAStaticLoadedLibrary()
{
    unload();
}

// A handle already open returns true without a second dlopen.
bool DRAStaticLoadedLibrary::init()
{
    if (m_handle)
        return true;
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (m_handle)
        return true;
    const char* text = dlerror();
    setErrorMessage("%s", text ? text : "dlopen failed");
    return false;
}

// The handle is cleared before dlclose, so after a failing dlclose a second unload returns true
// instead of closing it again.
bool DRAStaticLoadedLibrary::unload()
{
    if (!m_handle)
        return true;
    void* handle = m_handle;
    m_handle = nullptr;
    if (dlclose(handle) == 0)
        return true;
    const char* text = dlerror();
    setErrorMessage("%s", text ? text : "dlclose failed");
    return false;
}

void* DRAStaticLoadedLibrary::getProc(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

DRALibrary::DRALibrary(const std::string& path) : m_path(path)
{}

// The shared record is made on the first load only; copies taken after it share the same handle.
bool DRALibrary::load()
{
    if (!m_library)
        m_library = std::make_shared<DRAStaticLoadedLibrary>(m_path);
    return m_library->init();
}

// True with no record, else the record's unload result; this copy's reference is dropped in both
// cases.
bool DRALibrary::unload()
{
    bool done = !m_library || m_library->unload();
    m_library.reset();
    return done;
}

void* DRALibrary::getProc(const char* name) const
{
    return m_library ? m_library->getProc(name) : nullptr;
}

// ---- one plug-in ---------------------------------------------------------------------

DRAPlugin::Factories::~Factories()
{
    // Out of the vocabulary first: no lookup may find a factory being
    // deleted, or one whose code is about to be unloaded.
    if (OpVocabulary)
        for (KRAOpFactory* factory : registered)
            OpVocabulary->erase(std::remove(OpVocabulary->begin(), OpVocabulary->end(), factory),
                                OpVocabulary->end());
}

DRAPlugin::DRAPlugin(const std::string& path, const char* name)
    : DRALibrary(path), m_name(name ? name : nameOf(path))
{}

// '\\' is looked for only when the path has no '/'. For example, "/v/plugins/foo/foo.so" gives
// "foo", "a.b.so" gives "a.b", and a file name without a dot is kept whole.
std::string DRAPlugin::nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        slash = path.rfind('\\');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

void DRAPlugin::getCfgFilename(std::string& out) const
{
    out = withSuffix(m_path, ".conf");
}

void DRAPlugin::getVocFilename(std::string& out) const
{
    out = withSuffix(m_path, ".voc");
}

bool DRAPlugin::init(KRADirector* director, const DRAPluginParams* params)
{
    const bool external = params && params->type == "extern";
    m_factories = std::make_shared<Factories>();
    // Counted before the load: whatever the library's load or the external factory's construction
    // appends to the vocabulary after this point becomes this plug-in's registered factories.
    const size_t before = vocabularySize();
    if (external) {
        m_factories->external.reset(new KRAExternPluginFactory(
            m_name.c_str(), params->arguments, kExternQueue, kExternPool, kExternHeavyPool,
            kExternUrgentPool));
    } else if (!load()) {
        debug(kPluginLog, "%s: %s\n", m_path.c_str(), getErrorMessage());
        // registered is still empty here, so dropping the record withdraws nothing from the
        // vocabulary.
        m_factories.reset();
        return false;
    }
    // Assumes the vocabulary only grew at its end since before was taken.
    if (OpVocabulary)
        m_factories->registered.assign(OpVocabulary->begin() + static_cast<long>(before),
                                       OpVocabulary->end());
    if (!external) {
        // The entry point is looked up only for a library, and a nonzero result fails the plug-in;
        // an external plug-in has neither check.
        auto entry = reinterpret_cast<int (*)()>(getProc("initKRAPlugIn"));
        if (!entry)
            return fail(director, "no initKRAPlugIn");
        if (entry() != 0)
            return fail(director, "initKRAPlugIn failed");
    }
    // Without a director, no accessers are made and no configuration is merged.
    if (director) {
        director->addOperators(&m_operators);
        std::string file;
        getCfgFilename(file);
        // A failed merge goes through fail, whose fini also deletes the accessers that
        // addOperators has just made for m_operators.
        if (director->loadOpsConf(file, m_operators, KRADirector::kMergeSections) != 0)
            return fail(director, "its configuration cannot be read or merged");
    }
    debug(kPluginLog, "%s plugin successfully loaded\n", m_name.c_str());
    return true;
}

// The error text is set after fini, because fini's unload may set its own text and the caller must
// see "can't initialize".
bool DRAPlugin::fail(KRADirector* director, const char* reason)
{
    debug(kPluginLog, "%s: %s\n", m_path.c_str(), reason);
    fini(director);
    setErrorMessage("can't initialize %s", m_path.c_str());
    return false;
}

void DRAPlugin::fini(KRADirector* director)
{
    if (director && !m_operators.empty()) {
        director->delOperators(m_operators);
        std::string file;
        getCfgFilename(file);
        director->loadOpsConf(file, m_operators, KRADirector::kRemoveSections);
    }
    m_operators.clear();
    // The last copy withdraws the factories and deletes the external one.
    m_factories.reset();
    // finiKRAPlugIn runs only when this copy is the sole holder of a loaded handle. It runs after
    // the factories are withdrawn and before the unload.
    if (m_library && m_library->isLoaded() && m_library.use_count() == 1) {
        auto finish = reinterpret_cast<int (*)()>(getProc("finiKRAPlugIn"));
        if (finish)
            (void)finish();
    }
    // A failed dlclose is only logged; the handle is forgotten anyway.
    if (!unload())
        debug(kPluginLog, "%s: %s\n", m_path.c_str(), getErrorMessage());
}

// ---- the loader ---------------------------------------------------------------------

DRAPluginLoader::DRAPluginLoader(KRADirector* director)
    : m_directory(getAgentVarPath("plugins/")), m_director(director)
{}

// A null director means fini neither deletes accessers nor rewrites configuration sections.
DRAPluginLoader::~DRAPluginLoader()
{
    // The director is going: its accessers are gone already, and
    // kragent.conf keeps the sections for the next start.
    for (auto& entry : m_plugins)
        entry.second.fini(nullptr);
    m_plugins.clear();
}

// The directory read is always m_directory; the argument plays no part.
bool DRAPluginLoader::loadAllPlugins(const std::string& unused)
{
    (void)unused;
    OpenDir top(m_directory.c_str());
    if (!top) {
        setErrorMessage("can't read kragent plugins directory");
        return false;
    }
    // Links are not followed: isDir() is false for one.
    while (top.read())
        if (top.isDir() && !top.isDots())
            loadDirectory(top.name());
    return true;
}

void DRAPluginLoader::loadDirectory(const std::string& dir)
{
    KRAVOCLocal* vocabulary = new KRAVOCLocal;
    // Reads plugins/N/N.voc for subdirectory N. The directory counts as described only when the
    // file reads and has a plugins category, even if no plug-in in it then loads.
    const bool described =
        vocabulary->readFromFile(m_directory + dir + "/" + dir + ".voc") == 0 &&
        loadVocabulary(dir, *vocabulary);
    // The vocabulary is released before the .so fallback, whatever the outcome.
    vocabulary->destroy();
    if (!described)
        loadLibraries(dir);
}

bool DRAPluginLoader::loadVocabulary(const std::string& dir, KRAVOC& vocabulary)
{
    std::unique_ptr<KRAVOCIterator> at(vocabulary.readCategory("plugins"));
    if (!at)
        return false;
    // In a do-while, continue still evaluates nextParameter, so a parameter without an ID or load
    // element is skipped and not retried. Results of loadPlugin are ignored.
    do {
        std::string id;
        if (at->getID(&id) != 0)
            continue;
        KRAMessageIteratorPtr load(at->newIterator());
        if (!load || load->seek("load") != 0)
            continue;
        DRAPluginParams params;
        readPluginParams(*load, params);
        loadPlugin(choosePath(dir, params), id.c_str(), &params);
    } while (at->nextParameter() == 0);
    return true;
}

void DRAPluginLoader::loadLibraries(const std::string& dir)
{
    const std::string path = m_directory + dir;
    OpenDir listing(path.c_str());
    if (!listing) {
        setErrorMessage("can't read kragent plugins directory: %s", path.c_str());
        debug(kPluginLog, "%s\n", getErrorMessage());
        return;
    }
    while (listing.read()) {
        const std::string name = listing.name();
        // Skips directories and names that do not end in ".so"; the size check of 4 also skips a
        // bare ".so".
        if (listing.isDir() || name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0)
            continue;
        // The first library that loads, or whose name is already loaded, ends the scan. A failing
        // one lets the next file be tried, always under the subdirectory's name.
        if (loadPlugin(dir + "/" + name, dir.c_str(), nullptr))
            return;
    }
}

// With dir "foo", {"bin/run"} of type extern gives "foo/foo.so" and leaves the program for admit;
// {"lib/x.so"} of another type gives "lib/x.so".
std::string DRAPluginLoader::choosePath(const std::string& dir, const DRAPluginParams& params)
{
    if (params.arguments.empty() || params.type == "extern")
        return dir + "/" + dir + ".so";
    return params.arguments.front();
}

// A missing or empty path leaves only the type set. The path becomes arguments[0], and each argv
// child under arguments follows it. The first seekUp leaves argv and the second leaves arguments.
// The result is always 0.
int DRAPluginLoader::readPluginParams(KRAMessageIterator& at, DRAPluginParams& out)
{
    std::string type;
    if (at.getValue(&type, "type") == 0)
        out.type = type;
    std::string path;
    if (at.getValue(&path, "path") != 0 || path.empty())
        return 0;
    out.arguments.push_back(path);
    if (at.seek("arguments") != 0)
        return 0;
    if (at.firstChild("argv") == 0) {
        do {
            std::string argument;
            if (at.getValue(&argument, "") == 0)
                out.arguments.push_back(argument);
        } while (at.nextSibling("argv") == 0);
        at.seekUp();
    }
    at.seekUp();
    return 0;
}

// checked starts as a copy of params and stays default without them. For an external plug-in,
// arguments[0] is confined too, then made absolute under m_directory before the owner check. Empty
// arguments fail by short-circuit, and their reason overrides any earlier one.
bool DRAPluginLoader::admit(const std::string& relative, const std::string& full,
                            const DRAPluginParams* params, DRAPluginParams* checked)
{
    const bool external = params && params->type == "extern";
    if (params)
        *checked = *params;
    std::string reason;
    bool fine = kra_plugins::isConfined(relative, &reason);
    if (fine && external) {
        // The program is the file run; N.so only names the configuration.
        fine = !checked->arguments.empty() &&
               kra_plugins::isConfined(checked->arguments[0], &reason);
        if (checked->arguments.empty())
            reason = "no program to run";
        if (fine) {
            checked->arguments[0] = m_directory + checked->arguments[0];
            fine = kra_plugins::isTrusted(getAgentVarPath(""), checked->arguments[0], &reason);
        }
    } else if (fine) {
        fine = kra_plugins::isTrusted(getAgentVarPath(""), full, &reason);
    }
    if (fine)
        return true;
    debug(kPluginLog, "refused plug-in %s: %s\n", full.empty() ? relative.c_str() : full.c_str(),
          reason.c_str());
    setErrorMessage("can't initialize %s", full.empty() ? relative.c_str() : full.c_str());
    return false;
}

// Virtual so that a subclass can replace the actual load.
bool DRAPluginLoader::initPlugin(DRAPlugin& plugin, const DRAPluginParams* params)
{
    return plugin.init(m_director, params);
}

bool DRAPluginLoader::loadPlugin(const std::string& path, const char* name,
                                 const DRAPluginParams* params)
{
    // An empty path stays empty rather than naming the plug-in directory itself.
    const std::string full = path.empty() ? std::string() : m_directory + path;
    DRAPlugin plugin(full, name);
    // The name is tested before admit, so a duplicate name returns true without any path check.
    if (m_plugins.count(plugin.getName()))
        return true;
    DRAPluginParams checked;
    if (!admit(path, full, params, &checked))
        return false;
    // The checked parameters go on, so an external factory receives the absolute program path.
    if (!initPlugin(plugin, params ? &checked : nullptr))
        return false;
    // The map keeps a copy sharing the handle and Factories; the local one going out of scope
    // drops only its share.
    m_plugins.emplace(plugin.getName(), plugin);
    return true;
}

bool DRAPluginLoader::unloadPlugin(const std::string& path)
{
    auto found = m_plugins.find(DRAPlugin::nameOf(path));
    if (found == m_plugins.end()) {
        setErrorMessage("this library is not loaded");
        return false;
    }
    // Copied out before the erase, so that this copy holds the last share when fini runs and its
    // use_count test can pass.
    DRAPlugin plugin = found->second;
    m_plugins.erase(found);
    plugin.fini(m_director);
    return true;
}

void DRAPluginLoader::unloadAllPlugins()
{
    // Each pass erases the first entry, so the loop ends once the map is empty.
    while (!m_plugins.empty())
        unloadPlugin(m_plugins.begin()->first);
}
