// The plug-in loader a director owns. This build loads no plug-in yet: the
// interface is the one directors call, so that loading shared libraries
// can take its place without touching them.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRADirector;

class KRA_EXPORT DRAPluginLoader {
public:
    explicit DRAPluginLoader(KRADirector* director);
    // Forgets the plug-in records without unloading their libraries.
    virtual ~DRAPluginLoader();

    DRAPluginLoader(const DRAPluginLoader&) = delete;
    DRAPluginLoader& operator=(const DRAPluginLoader&) = delete;

    // Every plug-in found in directory: true (nothing to load here).
    virtual bool loadAllPlugins(const std::string& directory);
    // name relative to the plug-in directory; false with the last error
    // text "can't initialize <name>".
    virtual bool loadPlugin(const std::string& name, const char* unused1, const char* unused2);
    // false with the last error text "this library is not loaded".
    virtual bool unloadPlugin(const std::string& name);

protected:
    KRADirector* m_director;
};
