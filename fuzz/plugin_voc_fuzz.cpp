// Plug-in vocabularies from any text: the plugins parameters are read, a
// path is chosen and checked for each, and only the load itself is stood
// in. Whatever the loader would load must lie inside the plug-in directory.
#include "FuzzSupport.h"
#include "support/TemporaryAgentRoot.h"

#include "common/AgentPaths.h"
#include "lib/request/KRAVOCLocal.h"
#include "runtime/director/DRAPluginLoader.h"
#include "runtime/internal/PluginPaths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class StubLoader : public DRAPluginLoader {
public:
    StubLoader() : DRAPluginLoader(nullptr) {}
    using DRAPluginLoader::loadVocabulary;

protected:
    bool initPlugin(DRAPlugin& plugin, const DRAPluginParams* params) override
    {
        inside(plugin.getPath());
        if (params && params->type == "extern")
            kfuzz::check(!params->arguments.empty(), "an external plug-in without a program");
        if (params && params->type == "extern")
            inside(params->arguments.front());
        return true;
    }

private:
    // No component may lead out of the directory: checked here without the
    // loader's own helper.
    void inside(const std::string& path) const
    {
        const std::string& top = getDirectory();
        kfuzz::check(path.compare(0, top.size(), top) == 0, "a path outside the directory");
        std::string rest = path.substr(top.size());
        kfuzz::check(rest.empty() || rest[0] != '/', "an absolute path");
        size_t start = 0;
        for (;;) {
            size_t end = rest.find('/', start);
            kfuzz::check(rest.substr(start, end - start) != "..", "a .. component");
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
};

std::string root;

// A plug-in directory of the agent's, in a temporary root: subdirectory n
// with its library n.so and a program p, all of trusted modes, so that
// vocabularies naming them reach the load.
void makeRoot()
{
    root = kratest::useTemporaryAgentRoot("plugin_voc_fuzz");
    const std::string n = std::string(getAgentVarPath("plugins/")) + "n";
    std::filesystem::create_directories(n);
    for (const char* file : {"/n.so", "/p"})
        std::ofstream(n + file) << "x";
    for (std::string level = n + "/p"; level.size() > root.size();
         level = level.substr(0, level.rfind('/')))
        chmod(level.c_str(), 0755);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    if (root.empty())
        makeRoot();
    KRAVOCLocal* vocabulary = kfuzz::vocabularyFromText(data, size);
    if (!vocabulary)
        return 0;
    {
        StubLoader loader;
        loader.loadVocabulary("n", *vocabulary);
    }
    vocabulary->destroy();
    return 0;
}
