/*
 * Plug-in loader whose directory-wide load always succeeds while every single load or unload
 * fails, leaving its error text through setErrorMessage.
 */
#include "runtime/DRAPluginLoader.h"

#include "common/ErrorMessage.h"

DRAPluginLoader::DRAPluginLoader(KRADirector* director) : m_director(director)
{}

DRAPluginLoader::~DRAPluginLoader()
{}

bool DRAPluginLoader::loadAllPlugins(const std::string& directory)
{
    (void)directory;
    return true;
}

bool DRAPluginLoader::loadPlugin(const std::string& name, const char* unused1, const char* unused2)
{
    (void)unused1;
    (void)unused2;
    // The name is put into the error text as given.
    setErrorMessage("can't initialize %s", name.c_str());
    return false;
}

bool DRAPluginLoader::unloadPlugin(const std::string& name)
{
    (void)name;
    setErrorMessage("this library is not loaded");
    return false;
}
