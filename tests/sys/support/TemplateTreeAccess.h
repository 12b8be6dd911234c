// A VE access whose node configuration names a temporary TEMPLATE tree, for
// programs without the test fixtures (the fuzz target and the benchmark of
// template listings): the tree is made on first use with the configuration
// files a program writes into it, and removed at exit.
#pragma once

#include "lib/vemodel/KRAVEAccess.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace krasystest {

class TemplateTreeAccess : public KRAVEAccess {
public:
    KRAVEList* getVEList() override { return nullptr; }
    KRAKRConfig* getKRConfig() override
    {
        KRAKRConfig* config = newKRConfig();
        if (config)
            config->setTemplateDir(directory().c_str());
        return config;
    }
    KRAVECore* getVE(int) override { return nullptr; }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int, const KRAVEConfig&, bool) override { return 0; }
    int construct() override { return 0; }

    // The tree, made (and chosen as the default access) at the first call.
    static const std::string& directory()
    {
        static Tree tree;
        return tree.path;
    }

    // A version's configuration: its name text is the name and the mark.
    static void writeConfig(const std::string& name, const std::string& mark, bool cached,
                            const std::string& packages)
    {
        std::string folder = directory() + "/" + name;
        mkdir(folder.c_str(), 0755);
        mkdir((folder + "/conf").c_str(), 0755);
        std::ofstream(folder + "/conf/" + name + ".conf." + mark)
            << "%name\n"
            << name << " " << mark << "\n%cached\n"
            << (cached ? "yes" : "no") << "\n%basedir\n"
            << name << "\n%version " << mark << "\n"
            << packages;
    }

private:
    struct Tree {
        Tree()
        {
            char made[] = "/tmp/template_tree.XXXXXX";
            if (!mkdtemp(made))
                abort();
            path = made;
        }
        ~Tree() { nftw(path.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS); }
        std::string path;
    };

    static int removeEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }
};

// Registers the access; a program selects it with
// KRAVEAccess::setDefaultAccess(typeid(TemplateTreeAccess)).
inline KRADeclareVEAccess<TemplateTreeAccess> templateTreeAccess;

} // namespace krasystest
