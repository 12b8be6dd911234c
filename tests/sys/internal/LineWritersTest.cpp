// Every writer of libkrasys that puts a caller's text on a line of a file
// (rules, template configuration, fstab, action scripts, account and range
// files, network classes, configuration files) or of a tool's input, fed that
// text with a line feed and with a carriage return inside: each refuses it
// with its code for a bad value, runs no tool, and leaves its file as it was.
// One row per writer and field; a row's value is the field's good value,
// the line break and the good value again.
#include "sys/support/AccountVE.h"
#include "sys/support/DirectAccessNode.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/FirewallTestSupport.h"
#include "sys/support/MountNode.h"
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateTreeSupport.h"

#include "lib/VocabularyTestSupport.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "support/TestSupport.h"
#include "sys/backup/BackM.h"
#include "sys/content/DpkgManager.h"
#include "sys/content/KRAPackageManagerSystem.h"
#include "sys/content/KRATEMSystem.h"
#include "sys/content/RpmManager.h"
#include "sys/content/TEMConfig.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/node/KRM.h"
#include "sys/platform/NodeUtils.h"
#include "sys/services/FWConfig.h"
#include "sys/services/FWM.h"
#include "sys/services/MountsM.h"
#include "sys/users/UGM.h"
#include "sys/ve/VECtl.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace linewriters {

using krasystest::SysRoot;
using Write = std::function<int(SysRoot&, const std::string&)>;

// What a writer's rows share: the node it needs, and what must not change.
struct Scene {
    // Prepares the node before the row's write; it may be empty, and the test body checks for that
    // before calling it.
    std::function<void(SysRoot&)> setUp;
    // Returns a text snapshot of everything the writer must leave alone; the test compares it
    // before and after each refused write, and an empty result means only the return code and the
    // tool starts are checked.
    std::function<std::string(SysRoot&)> kept;
};

// One field of one writer, before addRows pairs it with the writer's name, refusal code and scene
// to make a Row.
struct Field {
    const char* name;
    std::string good; // a value the writer takes
    Write write;      // writes the value into the field, the writer's result
};

// One test case; writer and field together name it, and good joined around a line break is the
// value passed to write.
struct Row {
    std::string writer;
    const char* field;
    std::string good;
    int refused; // the writer's code for a bad value
    Scene scene;
    Write write;
};

// Lets gtest print a row as "writer, field" in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.writer << ", " << row.field;
}

// Turns every field into a row that shares the writer name, refusal code and scene; the scene is
// copied into each row, so rows never share state through it.
void addRows(std::vector<Row>& rows, const char* writer, int refused, const Scene& scene,
             const std::vector<Field>& fields)
{
    for (const Field& field : fields)
        rows.push_back({writer, field.name, field.good, refused, scene, field.write});
}

// nodePath is relative to the node's root, so the node's path is prefixed before reading.
std::string fileText(SysRoot& node, const std::string& nodePath)
{
    return kratest::readFile(node.path() + nodePath);
}

// Lists only the names in a directory, each followed by a space, so that a snapshot changes when a
// writer creates or removes a file there; for entries a and b the text is "a b ".
std::string entries(const std::string& directory)
{
    std::string text;
    for (const std::string& name : kratest::directoryEntries(directory))
        text += name + " ";
    return text;
}

// ---- the VE firewall's rules file

using RuleText = std::function<void(FWRule&, const std::string&)>;

// Each entry names one text of a firewall rule, a value the writer accepts, and how to put a text
// into a rule; the mask entries keep a good address so the line break sits in the mask alone.
const struct {
    const char* name;
    const char* good;
    RuleText set;
} kRuleTexts[] = {
    {"name", "web", [](FWRule& rule, const std::string& text) { rule.name = text; }},
    {"input interface", "eth0",
     [](FWRule& rule, const std::string& text) { rule.inputInterface = text; }},
    {"output interface", "venet0",
     [](FWRule& rule, const std::string& text) { rule.outputInterface = text; }},
    {"source address", "10.0.0.0",
     [](FWRule& rule, const std::string& text) {
         // The mask is left empty so only the address carries the line break.
         rule.sourceAddress = {text, ""};
     }},
    {"source mask", "8",
     [](FWRule& rule, const std::string& text) {
         // The address stays a good one so that the refusal can come only from the mask.
         rule.sourceAddress = {"10.0.0.0", text};
     }},
    {"destination address", "10.1.1.1",
     [](FWRule& rule, const std::string& text) {
         rule.destinationAddress = {text, ""};
     }},
    {"destination mask", "24",
     [](FWRule& rule, const std::string& text) {
         // Same scheme as the source mask: a fixed good address, with the value under test in the
         // mask.
         rule.destinationAddress = {"10.1.0.0", text};
     }},
};

// One row per text of a new rule, written with write into VE 101's list.
std::vector<Field> ruleFields(const std::function<int(const KRAVECore&, const FWRule&)>& write)
{
    // Builds one field per entry of kRuleTexts, in table order.
    std::vector<Field> fields;
    for (const auto& text : kRuleTexts) {
        // Copies the setter out of the table entry so the lambda below holds its own copy.
        RuleText set = text.set;
        fields.push_back(
            {text.name, text.good, [set, write](SysRoot& node, const std::string& value) {
                 // Starts from a good rule named "new" and overwrites just one of its texts, so
                 // any refusal is due to that text.
                 FWRule rule = krasystest::firewallRule("new", 1);
                 set(rule, value);
                 // VE 101 must already exist, which the firewall scene's setUp provides.
                 return write(*krasystest::fixtureVE(node, 101), rule);
             }});
    }
    return fields;
}

void addFirewallRows(std::vector<Row>& rows)
{
    // VE 101 gets an etc directory and a rules file holding one rule named "web"; the snapshot is
    // that file's text, so any rewrite of it is caught.
    const Scene firewall{
        [](SysRoot& node) {
            node.addVE(101);
            mkdir((node.veRoot(101) + "/etc").c_str(), 0755);
            krasystest::writeVEFile(node, 101, "/etc/fwm.conf",
                                    krasystest::writtenRules({krasystest::firewallRule("web", 1)}));
        },
        [](SysRoot& node) { return krasystest::readVEFile(node, 101, "/etc/fwm.conf"); }};
    // checkIn runs even after set has refused, so a writer that stores the rejected rule on
    // check-in still changes the snapshot and fails the row.
    addRows(rows, "FWConfig::set", -9, firewall,
            ruleFields([](const KRAVECore& ve, const FWRule& rule) {
                FWConfig config(ve);
                EXPECT_EQ(config.checkOut(), 0);
                int result = config.set(rule);
                EXPECT_EQ(config.checkIn(), 0);
                return result;
            }));
    // init loads the configuration and saveConfig writes it back after the refused set, so the
    // file must come out unchanged from the whole sequence.
    addRows(rows, "FWM::set", -9, firewall, ruleFields([](const KRAVECore& ve, const FWRule& rule) {
                FWM fwm(ve);
                EXPECT_EQ(fwm.init(), 0);
                int result = fwm.set(rule);
                EXPECT_EQ(fwm.saveConfig(), 0);
                return result;
            }));
}

// ---- template configurations: the stored file and krpkgcreat's input

using RecordText = std::function<void(KRATemplateConfigInfo&, const std::string&)>;

// Texts of a template record; the rows marked stored go only to KRATEMSystem::create, because
// TEMConfig::set takes those values from the stored file.
const struct {
    const char* name;
    const char* good;
    RecordText set;
    bool stored; // TEMConfig::set takes the stored file's value, not the record's
} kRecordTexts[] = {
    {"name", "Sample", [](KRATemplateConfigInfo& c, const std::string& t) { c.name = t; }, false},
    {"description", "text",
     [](KRATemplateConfigInfo& c, const std::string& t) { c.description = t; }, false},
    {"compatible set", "redhat-el4",
     [](KRATemplateConfigInfo& c, const std::string& t) {
         // A compatible set is added as a template built from the text, with a null second
         // argument.
         c.compatibleSets.push_back(KRATemplate(t.c_str(), nullptr));
     },
     false},
    {"parameter name", "OPTION",
     [](KRATemplateConfigInfo& c, const std::string& t) { c.packageManager[t] = "x"; }, false},
    {"parameter value", "v",
     [](KRATemplateConfigInfo& c, const std::string& t) { c.packageManager["K"] = t; }, false},
    {"package installed first", "glibc",
     [](KRATemplateConfigInfo& c, const std::string& t) { c.rpmFirst.push_back(t); }, false},
    {"basedir", "sample", [](KRATemplateConfigInfo& c, const std::string& t) { c.basedir = t; },
     true},
    {"package", "upload.rpm",
     [](KRATemplateConfigInfo& c, const std::string& t) {
         // The package is keyed by its own text, so the line break is in both the key and the
         // package's name.
         c.packages.emplace(t, KRAPackage(t, 0));
     },
     true},
    {"removed package", "old",
     [](KRATemplateConfigInfo& c, const std::string& t) {
         // Appends to the first package in the map, so the record must already hold a package; the
         // built record adds upload.rpm before this setter runs.
         c.packages.begin()->second.removed.push_back(t);
     },
     true},
};

// The stored configuration of template t that the TEMConfig::set rows must leave byte for byte as
// it is.
const char kStoredTemplate[] = "%name\nStored\n%cached\nno\n%basedir\nt\n%version\na x\nb\n";

void addTemplateRows(std::vector<Row>& rows)
{
    // Writes the stored file under the template directory before the rows run; its snapshot is
    // that same file read back.
    const Scene stored{[](SysRoot& node) {
                           krasystest::makeDirectories(node.templateDir() + "/t/conf");
                           ASSERT_TRUE(kratest::writeFile(
                               node.templateDir() + "/t/conf/t.conf.00000000", kStoredTemplate));
                       },
                       [](SysRoot& node) {
                           return kratest::readFile(node.templateDir() + "/t/conf/t.conf.00000000");
                       }};
    // KRATEMSystem::create works in the client and temporary directories, so the snapshot lists
    // the names in both, separated by "| ", and any file left behind shows up.
    const Scene created{[](SysRoot& node) {
                            krasystest::makeDirectories(node.path() + "/client");
                            krasystest::makeDirectories(node.path() + krasys_paths::kTmpDir);
                        },
                        [](SysRoot& node) {
                            return entries(node.path() + "/client") + "| " +
                                   entries(node.path() + krasys_paths::kTmpDir);
                        }};
    // rewritten takes only the texts TEMConfig::set reads from the record; built takes every text.
    std::vector<Field> rewritten, built;
    for (const auto& text : kRecordTexts) {
        RecordText set = text.set;
        if (!text.stored)
            rewritten.push_back({text.name, text.good, [set](SysRoot&, const std::string& value) {
                                     // The edited configuration carries basedir t, the same as the
                                     // stored file's, so config.set targets the file the scene
                                     // snapshots.
                                     TEMConfig config;
                                     EXPECT_EQ(config.readFromStr("%name\nEdited\n%basedir\nt\n"
                                                                  "%version\na\nb\n"),
                                               0);
                                     set(config.getConfigInfo(), value);
                                     return config.set();
                                 }});
        built.push_back({text.name, text.good, [set](SysRoot& node, const std::string& value) {
                             // A record that create accepts as it stands: a name, a basedir, the
                             // rpm package manager and one package; only the field under test is
                             // then made bad.
                             KRATemplateConfigInfo record;
                             record.name = "Sample";
                             record.basedir = "sample";
                             record.packageManager["PKGMAN"] = "rpm";
                             record.packages.emplace("upload.rpm", KRAPackage("upload.rpm", 0));
                             set(record, value);
                             KRATEMSystem tem;
                             // The trailing slash is kept because the path is used as a directory
                             // prefix.
                             tem.clientPath = node.path() + "/client/";
                             return tem.create(nullptr, record);
                         }});
    }
    // Both writers refuse with -53; they differ only in their scene and their rows.
    addRows(rows, "TEMConfig::set", -53, stored, rewritten);
    addRows(rows, "KRATEMSystem::create", -53, created, built);
}

// ---- the package builders' recipes and control texts

template <class Builder>
Field packageField(const char* name, const char* good, int position)
{
    // position chooses which of the four arguments gets the value while the others stay good; for
    // position 2 the texts become "old", "n", value, "1", so the version carries the break.
    return {name, good, [position](SysRoot& node, const std::string& value) {
                std::vector<std::string> texts = {"old", "n", "1", "1"};
                // position must lie in 0..3, the indexes of texts.
                texts[size_t(position)] = value;
                // Each builder works in node/work, which the work scene creates before the row
                // runs.
                Builder builder(node.path() + "/work");
                return builder.generateObsoleted({texts[0]}, texts[1], texts[2], texts[3]);
            }};
}

template <class Builder>
std::vector<Field> packageFields()
{
    // One field per argument of generateObsoleted, in argument order.
    return {packageField<Builder>("removed package", "old", 0),
            packageField<Builder>("name", "n", 1), packageField<Builder>("version", "1", 2),
            packageField<Builder>("release", "1", 3)};
}

void addPackageRows(std::vector<Row>& rows)
{
    // The builders write into the work and temporary directories, so the snapshot lists the names
    // in both.
    const Scene work{[](SysRoot& node) {
                         krasystest::makeDirectories(node.path() + "/work");
                         krasystest::makeDirectories(node.path() + krasys_paths::kTmpDir);
                     },
                     [](SysRoot& node) {
                         return entries(node.path() + "/work") + "| " +
                                entries(node.path() + krasys_paths::kTmpDir);
                     }};
    // Both builders run the same four rows and refuse with -2.
    addRows(rows, "RpmManager::generateObsoleted", -2, work, packageFields<RpmManager>());
    addRows(rows, "DpkgManager::generateObsoleted", -2, work, packageFields<DpkgManager>());
    // Here the value becomes part of the builder's working path, so the line break sits inside a
    // directory name, with "work" as its good form.
    addRows(rows, "RpmManager::generateObsoleted", -2, work,
            {{"working directory", "work", [](SysRoot& node, const std::string& value) {
                  RpmManager builder(node.path() + "/" + value);
                  return builder.generateObsoleted({"old"}, "n", "1", "1");
              }}});
    // A scene with no setUp and an empty snapshot: only the return code and the count of tool
    // starts are checked.
    addRows(rows, "KRAPackageManagerSystem::install", -1, {nullptr, [](SysRoot&) { return ""; }},
            {{"package name", "bash", [](SysRoot&, const std::string& value) {
                  vptr_vector<DRAPackage> packages;
                  // The package carries only a name, so the name is the only text that can reach
                  // the tool.
                  auto* rpm = new DRAPackageRpm;
                  rpm->name = value;
                  packages.push_back(rpm);
                  KRAPackageManagerSystem manager;
                  return manager.install(101, packages, nullptr, 0);
              }}});
}

// ---- mount scripts and the node's fstab

KRADevMountInfo mountWith(const char* field, const std::string& value)
{
    // A good mount of /dev/sdb1 on /mnt/data as ext3; field picks which of the three texts takes
    // the value, and an unmatched name leaves the info unchanged.
    KRADevMountInfo info("/dev/sdb1", "/mnt/data", "ext3", true, false, 0);
    // texts and names are parallel arrays, so index i pairs a field name with the string it
    // selects.
    std::string* texts[] = {&info.device, &info.point, &info.filesystem};
    const char* names[] = {"device", "mount point", "file system"};
    for (int i = 0; i < 3; ++i)
        if (std::string(names[i]) == field)
            *texts[i] = value;
    return info;
}

// Builds fields only for the listed names, in the fixed order of goods rather than the order of
// names.
std::vector<Field> mountFields(const std::vector<const char*>& names,
                               const std::function<int(SysRoot&, const KRADevMountInfo&)>& write)
{
    std::vector<Field> fields;
    const std::vector<std::pair<const char*, const char*>> goods = {
        {"device", "/dev/sdb1"}, {"mount point", "/mnt/data"}, {"file system", "ext3"}};
    // The init-capture below copies name because C++17 does not let a lambda capture a structured
    // binding directly.
    for (const auto& [name, good] : goods) {
        bool wanted = false;
        for (const char* each : names)
            wanted = wanted || std::string(each) == name;
        if (wanted)
            fields.push_back(
                {name, good, [write, name = name](SysRoot& node, const std::string& v) {
                     return write(node, mountWith(name, v));
                 }});
    }
    return fields;
}

// The script written by updateScript, kept beside the node's files.
std::string scriptCopy(SysRoot& node)
{
    // The stream target for updateScript, placed under the node's path so the snapshot can read
    // what was written through it.
    return node.path() + "/script.new";
}

void addMountRows(std::vector<Row>& rows)
{
    // Only the construction of MountNode is used; the object is dropped when the lambda returns.
    const Scene mounts{[](SysRoot& node) { krasystest::MountNode files(node); },
                       [](SysRoot& node) {
                           // The snapshot joins the fstab, VE 101's mount and umount scripts and
                           // the stream copy, separated by "| ".
                           const std::string scripts = node.path() + krasys_paths::kKRScriptsDir;
                           return fileText(node, krasys_paths::kFstab) + "| " +
                                  kratest::readFile(scripts + "101.mount") + "| " +
                                  kratest::readFile(scripts + "101.umount") + "| " +
                                  kratest::readFile(scriptCopy(node));
                       }};
    // Field names passed to mountFields to select all three mount fields.
    const std::vector<const char*> all = {"device", "mount point", "file system"};
    addRows(rows, "MountsM::operateDevice", -7, mounts,
            mountFields(all, [](SysRoot& node, const KRADevMountInfo& info) {
                return MountsM::operateDevice(*krasystest::fixtureVE(node, 101), info, 0);
            }));
    addRows(rows, "MountsM::updateFStab", -7, mounts,
            mountFields(all, [](SysRoot&, const KRADevMountInfo& info) {
                return MountsM::updateFStab(info, 0);
            }));
    // action indexes Mnt_actions: 0 selects the mount row label and 1 the umount label, and its
    // name completes the script path 101.<name>.
    for (int action : {0, 1}) {
        auto write = [action](SysRoot& node, const KRADevMountInfo& info) {
            // The stream truncates script.new on each call, so the snapshot holds only what
            // updateScript wrote through it.
            std::ofstream out(scriptCopy(node));
            return MountsM::updateScript(
                out, node.path() + krasys_paths::kKRScriptsDir + "101." + Mnt_actions[action].name,
                info, action, 0);
        };
        // The umount script gets only the mount point row, while the mount script gets all three
        // fields.
        addRows(rows,
                action == 0 ? "MountsM::updateScript (mount)" : "MountsM::updateScript (umount)",
                -7, mounts,
                mountFields(action == 0 ? all : std::vector<const char*>{"mount point"}, write));
    }
}

// ---- VE control and mail: the tools' inputs

void addToolRows(std::vector<Row>& rows)
{
    // VE 101 exists but nothing is snapshotted: these writers pass their texts to tools, so the
    // check is the return code and that no tool was started.
    const Scene ve{[](SysRoot& node) { node.addVE(101); }, [](SysRoot&) { return ""; }};
    // clone(true) passes the value as the root path with a null private path; clone(false) does
    // the reverse.
    auto clone = [](bool root) {
        return [root](SysRoot& node, const std::string& value) {
            IDRangeArray ids;
            // The clone's target is VE 201.
            ids.insert(201);
            // path points into value's buffer, which stays alive for the whole call.
            const char* path = value.c_str();
            return VECtl::clone(*krasystest::fixtureVE(node, 101), ids, root ? nullptr : path,
                                root ? path : nullptr);
        };
    };
    auto move = [](bool root) {
        return [root](SysRoot& node, const std::string& value) {
            const char* path = value.c_str();
            return VECtl::move(*krasystest::fixtureVE(node, 101), 201, root ? nullptr : path,
                               root ? path : nullptr);
        };
    };
    // Clone refuses with -32, move below with -33.
    addRows(
        rows, "VECtl::clone", -32, ve,
        {{"private area", "/vz/private/201", clone(false)}, {"root", "/vz/root/201", clone(true)}});
    addRows(
        rows, "VECtl::move", -33, ve,
        {{"private area", "/vz/private/201", move(false)}, {"root", "/vz/root/201", move(true)}});

    // Same scheme as packageField: position picks which of recipient, sender and subject takes the
    // value, and the body stays fixed.
    auto mail = [](int position) {
        return [position](SysRoot&, const std::string& value) {
            std::vector<std::string> texts = {"you@there", "me@node", "Hi"};
            texts[size_t(position)] = value;
            return send_email(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), "body");
        };
    };
    addRows(rows, "send_email", -1, {nullptr, [](SysRoot&) { return ""; }},
            {{"recipient", "you@there", mail(0)},
             {"sender", "me@node", mail(1)},
             {"subject", "Hi", mail(2)}});
}

// ---- the node's configuration files

std::unique_ptr<KRARawConfig> rawConfig(const char* key, const std::string& value)
{
    // A raw configuration holding a single key and its value; the caller owns it through the
    // returned pointer.
    std::unique_ptr<KRARawConfig> config(KRAVEAccess::newKRARawConfig());
    config->rawKeys.push_back(KRARawValue(key, value.c_str()));
    return config;
}

// A network classes file with one range, which the range rows expect getKRNetConfig to read back
// as a single entry.
const char kClasses[] = "#<agent>: a\n1 10.0.0.0/8\n\n";

void addNodeFileRows(std::vector<Row>& rows)
{
    // The snapshot is the node's configuration file as read through direct access.
    const Scene settings{[](SysRoot& node) { krasystest::useDirectAccess(node); },
                         [](SysRoot& node) { return fileText(node, krasys_paths::kKRConfig); }};
    // Builds a writer that saves one raw key with the value through setKRConfig.
    auto setting = [](const char* key) {
        return [key](SysRoot&, const std::string& value) {
            std::unique_ptr<KRAKRConfig> config(KRAVEAccess::newKRConfig());
            config->rawKeys.push_back(KRARawValue(key, value.c_str()));
            KRAHWMSystem hwm;
            return hwm.setKRConfig(*config);
        };
    };
    addRows(rows, "KRAHWMSystem::setKRConfig", -11, settings,
            {{"value applied by a tool (KRPRIVRANGE)", "7", setting("KRPRIVRANGE")},
             {"value only saved (LOCKDIR)", "/l", setting("LOCKDIR")}});

    // Redirect services may create files in the redirect directory and change the node
    // configuration, so the snapshot covers both.
    const Scene redirect{[](SysRoot& node) {
                             krasystest::useDirectAccess(node);
                             krasystest::makeDirectories(node.path() + krasys_paths::kRedirectDir);
                         },
                         [](SysRoot& node) {
                             return entries(node.path() + krasys_paths::kRedirectDir) + "| " +
                                    fileText(node, krasys_paths::kKRConfig);
                         }};
    addRows(rows, "KRAHWMSystem::setRedirectServices", -1, redirect,
            {{"id", "web", [](SysRoot&, const std::string& value) {
                  KRARedirectService service;
                  service.id = value;
                  service.port = 80;
                  service.dstVeid = 101;
                  KRAHWMSystem hwm;
                  return hwm.setRedirectServices({service});
              }}});

    // Writes the classes file before the rows run; the snapshot covers it and the node
    // configuration.
    const Scene classes{
        [](SysRoot& node) {
            krasystest::useDirectAccess(node);
            ASSERT_TRUE(kratest::writeFile(node.path() + krasys_paths::kNetworksClasses, kClasses));
        },
        [](SysRoot& node) {
            return fileText(node, krasys_paths::kNetworksClasses) + "| " +
                   fileText(node, krasys_paths::kKRConfig);
        }};
    // Reads the current network configuration with a fake kernel in place, then puts the value
    // into the comment or the address of its only range.
    auto range = [](bool comment) {
        return [comment](SysRoot&, const std::string& value) {
            krasystest::FakeKernel kernel;
            HWKRNetConfig setup;
            EXPECT_EQ(KRM::getKRNetConfig(setup), 0);
            EXPECT_EQ(setup.ranges.size(), 1u);
            (comment ? setup.ranges[0].comment : setup.ranges[0].address) = value;
            return KRM::setKRNetConfig(setup);
        };
    };
    addRows(rows, "KRM::setKRNetConfig", -3, classes,
            {{"range comment", "b", range(true)}, {"range address", "10.1.0.0", range(false)}});

    // Starts an agent and saves a vocabulary with the kr_backup category and its limit parameter
    // to the agent's directory; the snapshot is the backup configuration file.
    const Scene backup{
        [](SysRoot& node) {
            const std::string dir = voctest::startAgentAt(node.path());
            const std::string text = voctest::vocabularyText(
                voctest::category("kr_backup") +
                voctest::parameter("limit", "<category>kr_backup</category>"));
            ASSERT_EQ(voctest::vocabularyOf(text)->saveToFile(dir + "/kragent.voc.linux"), 0);
        },
        [](SysRoot& node) { return fileText(node, krasys_paths::kKrbackupConf); }};
    addRows(rows, "BackM::setconf", -5, backup,
            {{"value", "5", [](SysRoot&, const std::string& value) {
                  // LIMIT is the only key set, so it alone carries the line break.
                  return BackM::setconf(BNode(), *rawConfig("LIMIT", value));
              }}});

    // VE 101 with direct access; the snapshot is its configuration file in the scripts directory.
    const Scene veConfig{[](SysRoot& node) {
                             node.addVE(101);
                             krasystest::useDirectAccess(node);
                         },
                         [](SysRoot& node) {
                             return fileText(node,
                                             std::string(krasys_paths::kKRScriptsDir) + "101.conf");
                         }};
    addRows(rows, "KRAVEDirectSystem::saveVEConfigByPath", -1, veConfig,
            {{"hostname", "ve101", [](SysRoot& node, const std::string& value) {
                  // The same path the scene snapshots, so the reloaded configuration is saved back
                  // onto itself.
                  const std::string path = node.path() + krasys_paths::kKRScriptsDir + "101.conf";
                  std::unique_ptr<KRAVEConfig> config(
                      KRAVEAccess::direct()->getVEConfigByPath(path.c_str()));
                  EXPECT_NE(config, nullptr);
                  // A missing configuration has already failed the EXPECT above, and 0 also
                  // differs from the expected -1, so the row fails.
                  if (!config)
                      return 0;
                  config->setHostname(value.c_str());
                  return KRAVEAccess::direct()->saveVEConfigByPath(*config, path.c_str(), false);
              }}});
}

// ---- accounts: the account tools, chpasswd's input and the range file

const unsigned kNoBound = static_cast<unsigned>(-1);

using UserText = std::function<void(KRAUser&, const std::string&)>;

// add creates user carl in VE 101 and edit changes user bob; set puts the value under test into
// the one field.
Write userWrite(bool add, const UserText& set)
{
    return [add, set](SysRoot&, const std::string& value) {
        KRAUser user;
        if (add)
            user.name = "carl";
        set(user, value);
        UGM ugm;
        // addUser gets a null second argument and -1 before the two bounds; editUser names the
        // user being changed.
        return add ? ugm.addUser(101, nullptr, user, -1, 0, kNoBound, kNoBound, 0)
                   : ugm.editUser(101, "bob", user, kNoBound, kNoBound, 0);
    };
}

void addAccountRows(std::vector<Row>& rows)
{
    // VE 101 holds the account files and VE 1 the agent password file with one entry for amy,
    // which putVeIDs rewrites.
    const Scene accounts{[](SysRoot& node) {
                             krasystest::addAccountVE(node, 101);
                             krasystest::addAccountVE(node, 1);
                             krasystest::writeVEFile(node, 1, "/etc/kragent.passwd", "amy:7\n");
                         },
                         [](SysRoot& node) {
                             std::string text;
                             // The three account files of VE 101, each followed by "| ", and then
                             // the agent password file of VE 1.
                             for (const char* file : {"/etc/passwd", "/etc/group", "/etc/shadow"})
                                 text += krasystest::readVEFile(node, 101, file) + "| ";
                             return text + krasystest::readVEFile(node, 1, "/etc/kragent.passwd");
                         }};
    const std::vector<std::pair<const char*, std::pair<const char*, UserText>>> texts = {
        {"comment", {"Carl C", [](KRAUser& u, const std::string& t) { u.comment = t; }}},
        {"shell", {"/bin/sh", [](KRAUser& u, const std::string& t) { u.shell = t; }}},
        {"home directory", {"/home/carl", [](KRAUser& u, const std::string& t) { u.homeDir = t; }}},
        {"password", {"secret", [](KRAUser& u, const std::string& t) { u.password = t; }}},
        {"initial group",
         {"staff", [](KRAUser& u, const std::string& t) { u.initialGroup.name = t; }}},
        {"group",
         {"staff",
          [](KRAUser& u, const std::string& t) {
              // Resized to one group so that the single group name carries the value.
              u.groups.resize(1);
              u.groups[0].name = t;
          }}},
        {"new name", {"rob", [](KRAUser& u, const std::string& t) { u.name = t; }}},
    };
    std::vector<Field> added, edited;
    // The new name text is left out of the added rows, since for a new user the name is fixed as
    // carl.
    for (const auto& [name, text] : texts) {
        if (std::string(name) != "new name")
            added.push_back({name, text.first, userWrite(true, text.second)});
        edited.push_back({name, text.first, userWrite(false, text.second)});
    }
    addRows(rows, "UGM::addUser", -6, accounts, added);
    addRows(rows, "UGM::editUser", -6, accounts, edited);
    // Each account writer refuses with -6.
    addRows(rows, "UGM::addGroup", -6, accounts,
            {{"name", "web", [](SysRoot&, const std::string& value) {
                  UGM ugm;
                  return ugm.addGroup(101, nullptr, value, kNoBound, kNoBound);
              }}});
    addRows(rows, "UGM::groupAddUser", -6, accounts,
            {{"member", "alice", [](SysRoot&, const std::string& value) {
                  UGM ugm;
                  return ugm.groupAddUser(101, "staff", value, true);
              }}});
    addRows(rows, "UGM::putVeIDs", -6, accounts,
            {{"user", "amy", [](SysRoot& node, const std::string& value) {
                  IDRangeArray ranges;
                  ranges.insert(101);
                  // The range file sits in VE 1, while the range handed over holds only 101.
                  return UGM::putVeIDs(*krasystest::fixtureVE(node, 1), value.c_str(), ranges);
              }}});
}

// Collects the rows in the order of the sections above, which is the order gtest instantiates
// them.
std::vector<Row> allRows()
{
    std::vector<Row> rows;
    addFirewallRows(rows);
    addTemplateRows(rows);
    addPackageRows(rows);
    addMountRows(rows);
    addToolRows(rows);
    addNodeFileRows(rows);
    addAccountRows(rows);
    return rows;
}

// "FWConfig::set" and "source mask" name the row FWConfig_set_source_mask.
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    // Keeps letters and digits and turns each run of other characters into one underscore;
    // "MountsM::updateScript (mount)" with "device" becomes MountsM_updateScript_mount_device.
    std::string name = info.param.writer + " " + info.param.field;
    std::string out;
    for (char c : name) {
        bool word = isalnum(static_cast<unsigned char>(c));
        if (word)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    // Trailing underscores are trimmed, and none can lead because an underscore is only added
    // after a kept character.
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// Parameterized fixture whose parameter is a Row.
class LineWriters : public ::testing::TestWithParam<Row> {};

TEST_P(LineWriters, RefuseALineBreakAndWriteNothing)
{
    const Row& row = GetParam();
    // Runs the whole row in a fresh node, and the runner is expected to report 0.
    EXPECT_EQ(krasystest::runInSysRoot([&row](SysRoot& node) {
                  if (row.scene.setUp)
                      row.scene.setUp(node);
                  // Both line breaks run one after another on the same node, so the snapshot and
                  // the tool count are taken again before each write.
                  for (const char* lineBreak : {"\n", "\r"}) {
                      SCOPED_TRACE(*lineBreak == '\n' ? "line feed" : "carriage return");
                      const std::string before = row.scene.kept(node);
                      // The number of tool starts recorded before the write; it must not grow.
                      const size_t starts = node.tools.starts.size();
                      // For the input interface row the value is "eth0", the break, then "eth0"
                      // again.
                      EXPECT_EQ(row.write(node, row.good + lineBreak + row.good), row.refused);
                      EXPECT_EQ(row.scene.kept(node), before);
                      EXPECT_EQ(node.tools.starts.size(), starts);
                  }
              }),
              0);
}

// rowName gives each instance a readable name built from the writer and the field.
INSTANTIATE_TEST_SUITE_P(EveryWriterAndField, LineWriters, ::testing::ValuesIn(allRows()), rowName);

} // namespace linewriters
