// The message form of a template configuration: KRATEMAgent::addTEMConfig
// and KRATEMAgent::parseTEMConfig.
#include "lib/clients-content/KRATemplateConfigInfo.h"

#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>

using namespace kralib_content;

namespace {

// A list element "compatible_sets" holding the templates by name only.
void writeCompatibleSets(const KRAOffsetArray<KRATemplate>& sets, KRAMessageIterator* it)
{
    // Only names are written, so compatible templates lose their versions; readCompatibleSets
    // correspondingly creates them with null versions.
    if (it->newChild(EL_COMPATIBLE_SETS, 0) != 0)
        return;
    for (KRAOffsetArray<KRATemplate>::const_iterator set = sets.begin(); set != sets.end(); ++set) {
        // A package child that cannot be created is skipped, and the remaining names are still
        // written.
        if (it->newChild(EL_PACKAGE, 0) != 0)
            continue;
        it->putValue(std::string(set->name ? set->name : ""), EL_NAME);
        it->seekUp();
    }
    it->seekUp();
}

// Each map entry becomes a "parameter" holding "id" and "value". Because std::map is ordered, the
// parameters come out sorted by key.
void writePackageManager(const std::map<std::string, std::string>& parameters,
                         KRAMessageIterator* it)
{
    if (it->newChild(EL_PACKAGE_MANAGER, 0) != 0)
        return;
    for (const auto& parameter : parameters) {
        if (it->newChild(EL_PARAMETER, 0) != 0)
            continue;
        it->putValue(parameter.first, EL_ID);
        it->putValue(parameter.second, EL_VALUE);
        it->seekUp();
    }
    it->seekUp();
}

// Packages are written directly under the cursor's element, with no wrapping list element, in key
// order. Each removed name becomes one "removed" element through SerializeValue.
void writePackages(const std::map<std::string, KRAPackage>& packages, KRAMessageIterator* it)
{
    for (const auto& entry : packages) {
        const KRAPackage& package = entry.second;
        if (it->newChild(EL_PACKAGE, 0) != 0)
            continue;
        it->putValue(package.name, EL_NAME);
        it->putValue(package.active, EL_ACTIVE);
        std::for_each(package.removed.begin(), package.removed.end(),
                      SerializeValue(*it, EL_REMOVED));
        it->seekUp();
    }
}

// Postinstall goes before preinstall; either only when not empty.
void writeActions(const KRATemplateConfigInfo& config, KRAMessageIterator* it)
{
    if (it->newChild(EL_ACTIONS, 0) != 0)
        return;
    // Empty scripts are omitted, and readActions also ignores empty text, so an empty script and
    // an absent one read back the same.
    if (!config.postinstall.empty())
        it->putValueBase64(config.postinstall, EL_POSTINSTALL);
    if (!config.preinstall.empty())
        it->putValueBase64(config.preinstall, EL_PREINSTALL);
    std::for_each(config.rpmFirst.begin(), config.rpmFirst.end(),
                  SerializeValue(*it, EL_RPM_FIRST));
    it->seekUp();
}

// Reads the text of child id into *field; a missing child leaves it: -1.
int readText(KRAMessageIterator* it, int id, std::string* field)
{
    // The value is read into a temporary, so a failed read leaves *field untouched.
    std::string text;
    if (it->getValue(&text, id) != 0)
        return -1;
    *field = text;
    return 0;
}

// Reads a flag child into an int flag: 1 or 0; a missing child leaves it.
void readFlag(KRAMessageIterator* it, int id, int* flag)
{
    bool value = false;
    // Any true value becomes 1. If the child is missing, the flag keeps its prior value, for
    // example a stored 0 stays 0.
    if (it->getValue(&value, id) == 0)
        *flag = value ? 1 : 0;
}

// Calls readOne with the cursor on each child id in turn; stops at its
// first failure. With no child id there is nothing to read: 0.
template <class F>
int forEachChild(KRAMessageIterator* it, int id, F readOne)
{
    // Only a failing firstChild is taken to mean no children. After a readOne failure the cursor
    // stays inside that child. Otherwise the final seekUp returns the cursor to the parent, and a
    // failure there also counts as an error.
    if (it->firstChild(id) != 0)
        return 0;
    do {
        if (readOne() != 0)
            return -1;
    } while (it->nextSibling(id) == 0);
    return it->seekUp() == 0 ? 0 : -1;
}

// Enters the first child id when there is one and reads its children with
// readChildren; 0 when there is no such child.
template <class F>
int inChild(KRAMessageIterator* it, int id, F readChildren)
{
    // A failed seek is read as absence, so optional sections are skipped without error.
    if (it->seek(id) != 0)
        return 0;
    if (readChildren() != 0)
        return -1;
    return it->seekUp() == 0 ? 0 : -1;
}

int readCompatibleSets(KRAMessageIterator* it, KRATemplateConfigInfo& config)
{
    return inChild(it, EL_COMPATIBLE_SETS, [&] {
        return forEachChild(it, EL_PACKAGE, [&] {
            std::string name;
            if (it->getValue(&name, EL_NAME) != 0)
                return -1;
            // Only names are carried, so each entry gets a null version.
            config.compatibleSets.push_back(KRATemplate(name.c_str(), nullptr));
            return 0;
        });
    });
}

int readPackageManager(KRAMessageIterator* it, KRATemplateConfigInfo& config)
{
    return inChild(it, EL_PACKAGE_MANAGER, [&] {
        return forEachChild(it, EL_PARAMETER, [&] {
            std::string value;
            std::string id;
            // Both value and id are required. A repeated id overwrites the earlier value.
            if (it->getValue(&value, EL_VALUE) != 0 || it->getValue(&id, EL_ID) != 0)
                return -1;
            config.packageManager[id] = value;
            return 0;
        });
    });
}

int readActions(KRAMessageIterator* it, KRATemplateConfigInfo& config)
{
    return inChild(it, EL_ACTIONS, [&] {
        std::string text;
        // One buffer serves both scripts and is cleared in between, so a missing postinstall
        // cannot pick up the preinstall text.
        if (it->getValueBase64(&text, EL_PREINSTALL) == 0 && !text.empty())
            config.preinstall = text;
        text.clear();
        if (it->getValueBase64(&text, EL_POSTINSTALL) == 0 && !text.empty())
            config.postinstall = text;
        return forEachChild(it, EL_RPM_FIRST, [&] {
            std::string name;
            if (it->getValue(&name, 0) != 0)
                return -1;
            config.rpmFirst.push_back(name);
            return 0;
        });
    });
}

int readPackages(KRAMessageIterator* it, KRATemplateConfigInfo& config)
{
    return forEachChild(it, EL_PACKAGE, [&] {
        // active starts at 0, so a package without an "active" child is read as inactive.
        KRAPackage package(std::string(), 0);
        if (it->getValue(&package.name, EL_NAME) != 0)
            return -1;
        readFlag(it, EL_ACTIVE, &package.active);
        int removed = forEachChild(it, EL_REMOVED, [&] {
            std::string name;
            // An empty removed name fails the package and, with it, the whole configuration.
            if (it->getValue(&name, 0) != 0 || name.empty())
                return -1;
            package.removed.push_back(name);
            return 0;
        });
        if (removed != 0)
            return -1;
        // emplace alone would keep an existing entry, so the erase lets a later package replace an
        // earlier one of the same name; with two packages named "a", the second wins.
        config.packages.erase(package.name);
        config.packages.emplace(package.name, package);
        return 0;
    });
}

} // namespace

void KRATEMAgent::addTEMConfig(const KRATemplateConfigInfo& config, KRAMessageIterator* it)
{
    // name, description and mark are always written, even when empty, unlike the scripts in
    // writeActions.
    it->putValue(config.name, EL_NAME);
    it->putValue(config.description, EL_DESCRIPTION);
    it->putValue(config.cached, EL_CACHED);
    it->putValue(config.basedir, EL_BASEDIR);
    writeCompatibleSets(config.compatibleSets, it);
    it->putValue(config.base, EL_BASE);
    it->putValue(config.mark, EL_MARK);
    writePackageManager(config.packageManager, it);
    writePackages(config.packages, it);
    writeActions(config, it);
}

int KRATEMAgent::parseTEMConfig(KRAMessageIterator* it, KRATemplateConfigInfo& config)
{
    // name, description, mark, cached and base are optional, and a missing one keeps the value
    // config already had. basedir is the only required scalar.
    readText(it, EL_NAME, &config.name);
    readText(it, EL_DESCRIPTION, &config.description);
    readFlag(it, EL_CACHED, &config.cached);
    if (readText(it, EL_BASEDIR, &config.basedir) != 0)
        return -1;
    readText(it, EL_MARK, &config.mark);
    readFlag(it, EL_BASE, &config.base);
    // Reading stops at the first failing section, and values merged by earlier sections stay in
    // config.
    if (readCompatibleSets(it, config) != 0 || readPackageManager(it, config) != 0 ||
        readActions(it, config) != 0 || readPackages(it, config) != 0)
        return -1;
    // The check applies to the merged map. A config that already held packages passes even when
    // the answer has none, while an empty one with no package elements fails.
    return config.packages.empty() ? -1 : 0;
}
