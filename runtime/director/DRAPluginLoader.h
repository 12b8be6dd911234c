// The plug-in loader a director owns: at the director's start it loads every
// plug-in of the plug-in directory, and it serves load_plugin and
// unload_plugin. A plug-in is a shared library whose operator factories
// register themselves when it loads (see KRAPlugIn.h), or an external program
// that an external factory runs; either way the director makes accessers for
// the new operators and merges the plug-in's configuration sections.
//
// Plug-ins put code into a root process: only files inside the plug-in
// directory that nobody but root (or the director's own uid) can have
// replaced are loaded or run.
#pragma once

#include "common/Compiler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class KRADirector;
class KRAVOC;
class KRAMessageIterator;
class KRAOpFactory;

// What a vocabulary says about one plug-in: its type ("extern" for a
// program) and its arguments, the path first.
struct KRA_EXPORT DRAPluginParams {
    std::string type;
    std::vector<std::string> arguments;
};

// A library and its handle; its own destructor unloads a loaded library.
class KRA_EXPORT DRAStaticLoadedLibrary {
public:
    explicit DRAStaticLoadedLibrary(const std::string& path) : m_path(path) {}
    ~DRAStaticLoadedLibrary();
    DRAStaticLoadedLibrary(const DRAStaticLoadedLibrary&) = delete;
    DRAStaticLoadedLibrary& operator=(const DRAStaticLoadedLibrary&) = delete;

    // dlopen(RTLD_NOW | RTLD_GLOBAL); false with the dlerror() text as the
    // last error text.
    bool init();
    // dlclose; false with the dlerror() text. The handle is forgotten either way.
    bool unload();
    void* getProc(const char* name) const;
    bool isLoaded() const { return m_handle != nullptr; }
    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
};

// A plug-in's share of its library. Copies share one handle; destroying a
// copy only lets go of its share, and the last share unloads.
class KRA_EXPORT DRALibrary {
public:
    explicit DRALibrary(const std::string& path);

    bool load();
    bool unload();
    void* getProc(const char* name) const;
    const std::string& getPath() const { return m_path; }

protected:
    std::string m_path;
    std::shared_ptr<DRAStaticLoadedLibrary> m_library;
};

class KRA_EXPORT DRAPlugin : public DRALibrary {
public:
    // Without name, the name is the path's file name up to its last ".".
    DRAPlugin(const std::string& path, const char* name);

    // Loads the library (or makes the external factory when params say
    // "extern"), lets director make the accessers of the new operators and
    // merges the configuration; false with "can't initialize <path>" (the
    // reason logged) and everything undone.
    bool init(KRADirector* director, const DRAPluginParams* params);
    // With director: its operators' accessers and configuration sections
    // go; then the factories the plug-in added leave the operator vocabulary
    // before the library is unloaded or the external factory deleted.
    void fini(KRADirector* director);

    void getCfgFilename(std::string& out) const;
    void getVocFilename(std::string& out) const;
    const std::string& getName() const { return m_name; }
    const std::vector<std::string>& getOperators() const { return m_operators; }
    bool operator<(const DRAPlugin& other) const { return m_name < other.m_name; }

    // The file name of path up to its last ".".
    static std::string nameOf(const std::string& path);

private:
    bool fail(KRADirector* director, const char* reason);
    // The factories this plug-in added to the operator vocabulary, owned by
    // one record that every copy shares.
    struct Factories {
        std::unique_ptr<KRAOpFactory> external;
        std::vector<KRAOpFactory*> registered;
        ~Factories();
    };

    std::string m_name;
    std::vector<std::string> m_operators;
    std::shared_ptr<Factories> m_factories;
};

class KRA_EXPORT DRAPluginLoader {
public:
    explicit DRAPluginLoader(KRADirector* director);
    // Unloads every plug-in (the director's accessers are gone by then).
    virtual ~DRAPluginLoader();

    DRAPluginLoader(const DRAPluginLoader&) = delete;
    DRAPluginLoader& operator=(const DRAPluginLoader&) = delete;

    // Every plug-in of the plug-in directory (the argument is not used):
    // false with "can't read kragent plugins directory" when it cannot be
    // read, else true.
    virtual bool loadAllPlugins(const std::string& unused);
    // path relative to the plug-in directory; a name loaded already gives
    // true. False with the last error text.
    virtual bool loadPlugin(const std::string& path, const char* name,
                            const DRAPluginParams* params);
    // Any path whose derived name is loaded: its operators go with it.
    // False with "this library is not loaded".
    virtual bool unloadPlugin(const std::string& path);
    virtual void unloadAllPlugins();

    // The parameters under at (a plug-in's load element); 0.
    static int readPluginParams(KRAMessageIterator& at, DRAPluginParams& out);
    // The path, relative to the plug-in directory, a plug-in of subdirectory
    // dir loads: N.so for empty arguments or an external program, else the
    // first argument.
    static std::string choosePath(const std::string& dir, const DRAPluginParams& params);

    const std::string& getDirectory() const { return m_directory; }
    const std::map<std::string, DRAPlugin>& getPlugins() const { return m_plugins; }

protected:
    // Confines the path and checks its owners and modes before anything
    // of it is loaded or run: false with "can't initialize <path>".
    bool admit(const std::string& relative, const std::string& full,
               const DRAPluginParams* params, DRAPluginParams* checked);
    // The real load; a test stands it in to check paths without loading.
    virtual bool initPlugin(DRAPlugin& plugin, const DRAPluginParams* params);
    // The plug-ins vocabulary describes for subdirectory dir; false when it
    // has no parameter of category plugins.
    bool loadVocabulary(const std::string& dir, KRAVOC& vocabulary);

    std::string m_directory;
    KRADirector* m_director;
    std::map<std::string, DRAPlugin> m_plugins; // by name

private:
    void loadDirectory(const std::string& dir);
    void loadLibraries(const std::string& dir);
};
