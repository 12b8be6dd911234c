// The package manager of this node: installs, removes and updates packages
// and templates in a VE, lists templates and the packages a template holds,
// describes one package, cleans, and reads and merges the template tools'
// configuration. The platform's package tool krpkg does the work; its
// output lines become package records. The runner and the line handlers are
// public so that the snapshots share them and any bytes can be fed to them.
//
// Names reach krpkg's vector as words of their own: a name that would read
// as an option or be split by the tool is refused before anything runs.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class DRAPackageKRTemplate;
class DRAPackageRpm;

// The template tools' configuration file and the text of its absence.
extern KRA_EXPORT const char* const krttPath;
extern KRA_EXPORT const char* const emCfgNotFound;

class KRA_EXPORT KRAPackageManagerSystem
    : public virtual KRARequestModificatorDummy<KRAPackageManager>,
      public KRAPackageManager {
public:
    // A handler of a tool's output lines: non-zero asks for more.
    typedef int (*LineHandler)(const char* line, void* data);

    // Flag bits of the options.
    enum : int {
        kLocal = 1,
        kCheck = 2,
        kDependencies = 4,
        kForce = 8,
        kSummaries = 16,  // listing: with summaries
        kCompatible = 32, // listing: the packages compatible with a package
    };
    // Kinds a listing asks for.
    enum : int { kRpm = 1, kOS = 2, kApp = 4, kAllKinds = 7 };

    KRAPackageManagerSystem() = default;
    ~KRAPackageManagerSystem() override;

    KRAPackageManager* getThis() override { return this; }

    // krpkg's operation on the packages: templates first, then (after a
    // run that succeeded or was skipped) the rpms with -p. 0, krpkg's exit
    // code, the runner's code, or -1 with "invalid package name '%s'".
    int install(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
                const DRAPackageManagerOptions& options) override;
    int remove(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
               const DRAPackageManagerOptions& options) override;
    int update(int veid, const vptr_vector<DRAPackage>& packages, vptr_vector<DRAPackage>* result,
               const DRAPackageManagerOptions& options) override;
    // Appends templates and the rpms of a template; VE 0 and 2147483647 are
    // no VE. -1 with the texts of the steps that refuse.
    int list(int veid, vptr_vector<DRAPackage>* result, const DRAPackage* package,
             const DRAPackageManagerListOptions& options) override;
    // Fills the record from krpkg info; -1 with "Invalid krtemplate package"
    // when its class does not match its type, or "Unknown package
    // distributive and veid".
    int getInfo(int veid, DRAPackage* package) override;
    int clean(const vptr_vector<DRAPackage>& packages) override;
    // -1 with "Config file not found".
    int getConf(KRAEzConfig* config) override;
    // The merged text replaces the file whole (0600 while it holds a proxy
    // password); -1 with the file as it was when anything fails.
    int setConf(const KRAEzConfig& config) override;

    // The file's place on this node.
    std::string getKRTTFileName() const;

    // Runs krpkg's vector: with a handler, stdout line by line to it and
    // stderr collected; without, both merged and collected. The exit code
    // of a tool that ended, else the raw status or the runner's code.
    static int runKrpkg(const std::vector<std::string>& argv, LineHandler handler, void* data);

    // The line handlers; data is what each names (a null list is not
    // filled). A result line adds at most one record.
    // Operation lines; data: vptr_vector<DRAPackage>.
    static int parseOperationPkgs(const char* line, void* data);
    // Template listing lines; data: vptr_vector<DRAPackage>.
    static int parseListTmpls(const char* line, void* data);
    struct InfoTmplRmps {
        vptr_vector<DRAPackage>* result = nullptr;
        std::string osTemplate; // the distributive of each rpm
    };
    // The rpms of a template, one per line; data: InfoTmplRmps.
    static int parseInfoTmplRmps(const char* line, void* data);
    struct InfoTmpl {
        DRAPackageKRTemplate* record = nullptr;
        std::string* field = nullptr; // the field later lines continue
    };
    // A template's description across lines; data: InfoTmpl.
    static int parseInfoTmpl(const char* line, void* data);
    struct InfoRpm {
        DRAPackageRpm* record = nullptr;
        bool description = false; // every later line continues it
    };
    // An rpm's description across lines; data: InfoRpm.
    static int parseInfoRpm(const char* line, void* data);

private:
    // krpkg op for install, remove and update; keep: the flag bits op passes.
    static int operateKrpkg(const char* op, int veid, const vptr_vector<DRAPackage>& packages,
                            vptr_vector<DRAPackage>* result, int flags, int keep);
};
