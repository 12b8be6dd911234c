// The node's own template management: lists the templates of the node and
// of each VE, installs templates into VEs and removes them, installs and
// removes template packages on the node, builds and removes template
// caches, builds template packages from uploaded files, rewrites template
// configurations, receives template directories from a client, lists the
// distributions the node knows and finds what a VE names but the node
// lacks. Everything runs synchronously in the caller's process through the
// platform's template tools, rpm and rsync.
//
// Template names and versions come from messages and reach tool vectors and
// node paths: a name is one path component of [A-Za-z0-9._+~-] that starts
// with neither "-" nor "." (a version may also hold ":"); anything else is
// refused with the operation's own code and "invalid template '%s'" before
// a tool runs.
//
// Results are 0 or a negative code with the reason as the last error text
// (getDistribution keeps its reason in the object's own last error):
//   -3 listing failed        -4 VE list unavailable
//   -5 "Use -f/--force option", -6 "failed dependencies", -7 "already
//      installed" in a tool's output
//   -10 rpm install  -11 rpm owner query  -12 not owned or rpm erase
//   -21 creation     -22 krpkgadd  -23 krpkgrm  -24 in use by VEs
//   -25 caches       -51..-54 configuration files (TEMConfig.h)
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/KRAPackageInfo.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRATEM.h"

#include <string>
#include <vector>

class KRAVECore;

// A template cache file of a VE or of the node, as krlscache names it.
class KRA_EXPORT KRAVEFilesCache {
public:
    std::string name;
};

// A template or package a VE needs but lacks: name and version text.
class KRA_EXPORT PackageVersion {
public:
    std::string name;
    std::string version;
};

// Built on the listing taken before an installation; applied to each entry
// of the listing taken afterwards it says whether the entry is unchanged.
// An entry whose name was listed with other versions keeps only its new
// versions and is true no more; its earlier entry is used up.
class KRA_EXPORT PkgListDiff {
public:
    // The same template name.
    struct PkgNameDiff {
        const std::string& name;
        bool operator()(const KRAPackageInfo& info) const { return info.name == name; }
    };
    // A version whose mark the list holds.
    struct PkgVersionListDiff {
        const std::vector<KRAPackageVersion>& versions;
        bool operator()(const KRAPackageVersion& version) const;
    };

    explicit PkgListDiff(const std::vector<KRAPackageInfo>& before) : m_before(before) {}
    bool operator()(KRAPackageInfo& entry);

private:
    std::vector<KRAPackageInfo> m_before;
};

class KRA_EXPORT KRATEMSystem : public KRARequestModificatorDummy<KRATEM>, public virtual KRATEM {
public:
    // Which templates a listing keeps.
    enum pkgType { kOSTemplates = 1, kAppTemplates = 2, kAllTemplates = 3 };

    KRATEMSystem() = default;
    ~KRATEMSystem() override;

    // The process-wide instance, made at the first call (safely from any
    // thread) and gone at exit; never registered.
    static KRATEM* getTEM();

    // ---- the interface, in slot order
    // Installs the package file at path on the node; name is unused. With
    // a list, it gets the templates or versions the installation added.
    int set(const std::string& path, bool force, const std::string& name,
            std::vector<KRAPackageInfo>* newTemplates) override;
    // One version, or every version of the template, off the node.
    int unset(const KRATemplate& tmpl) override;
    int add(int veid, const KRAOffsetArray<KRATemplate>& templates, bool force, bool jump) override;
    // force and remove count only when 1.
    int rm(int veid, const KRAOffsetArray<KRATemplate>& templates, int force, int remove) override;
    // type "os", "app", anything else both.
    int ls(std::vector<KRAPackageInfo>* list, int veid, const std::string& type) override;
    // Builds a template package from the configuration and the files
    // uploaded into clientPath; fileName gets the package's file name. A
    // record that is not valid, or a text of it that a configuration file
    // cannot hold, is -53 before any tool runs.
    int create(std::string* fileName, const KRATemplateConfigInfo& configInfo) override;
    int getQLIXConfigs(const KRATemplate& tmpl, std::string* text) override;
    int getTemplateConfig(const KRATemplate& tmpl, KRATemplateConfigInfo* configInfo) override;
    int parseConfig(const std::string& text, KRATemplateConfigInfo* configInfo) override;
    // Rewrites the stored configuration, renewing a cached template's
    // cache; on any failure the file is as it was.
    int setConfig(const KRATemplateConfigInfo& configInfo) override;
    int cache() override;
    // Appends the ids of the VEs whose templates match tmpl.
    int installed(std::vector<int>* veids, const KRATemplate& tmpl) override;
    // Receives the template's directory from the client's rsync stream.
    int sync(const std::string& name, int flags) override;
    // The object's own last error holds a failure's reason.
    int getDistribution(KRAOffsetArray<KRADistribution>* list) override;

    // ---- the operations the interface does not carry
    static int ls(std::vector<KRAPackageInfo>* list, int veid, int type);
    // The template caches of the VE (0: of the node).
    static int lsCaches(int veid, std::vector<KRAVEFilesCache>& caches);
    // The templates the VE's configuration names that its listing lacks.
    static int getLostTemplates(const KRAVECore& ve, std::vector<PackageVersion>& list);
    // The packages of the VE's listed templates that rpm inside it lacks.
    static int getLostPackages(const KRAVECore& ve, std::vector<PackageVersion>& list);
    // Today as "%Y%m%d".
    static std::string getCurrentMark();
    // Splits at the first "-" followed by a digit, which the version keeps
    // (bash-2.05b-29 gives bash and -2.05b-29); without one the name is
    // the whole text and the version empty.
    static void parsePackageName(const std::string& full, std::string& name, std::string& version);
    // 0 when both match as shell patterns without regard to case, the
    // version first when the pattern has one.
    static int packageMatch(const KRATemplate& pattern, const KRATemplate& tmpl);
    // -24 with the using VEs' ids, each followed by a blank.
    int checkDependencies(const KRATemplate& tmpl);
    int setTmpl(const std::string& path, bool force, const std::string& name);
    int unsetOneTmpl(const KRATemplate& tmpl);
    static int cleanTemplateCache(const KRATemplate& tmpl);
    // The caches of one template, or of all operating-system templates (null).
    static int createTemplateCache(const KRATemplate* tmpl);

    // The client's directory of create and the stream of sync; the owner
    // sets it.
    std::string clientPath;

protected:
    KRATEM* getThis() override { return this; }

private:
    // 0 for an absolute path that rpm -i opens as it is (no glob
    // characters, braces or quotes); else -10.
    static int checkPackagePath(const std::string& path);
    // rpm -i of the package, its path checked; -10 or the tool-table code.
    static int installPackage(const std::string& path, bool force);
    // Moves the uploaded files of the record to their package names and
    // generates its obsolete packages.
    int preparePackages(KRATemplateConfigInfo& config) const;
    // clientPath ending in "/".
    std::string clientDirectory() const;
};
