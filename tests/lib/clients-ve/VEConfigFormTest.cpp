// The VE configuration form in messages: the writer's element layouts under
// its switches, the reader's steps, failures and list rules, the round trip
// between them and the data model's hooks that reach them.
#include "lib/clients-ve/VEConfigTestSupport.h"

#include "lib/vemodel/KRAVEMessageHooks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veconfigtest;

namespace {

// Every item of the form set, with a "0.0.0.0" address among three.
void fillEverything(KRAVEConfig& c, const KRAVOC* voc)
{
    // The NUMPROC soft value of 40 never appears in the written form, while KMEMSIZE keeps its
    // soft value; kEverything shows both.
    c.qos.insert(KRAQOS("KMEMSIZE", voc, 100, 200, 0));
    c.qos.insert(KRAQOS("NUMPROC", voc, 40, 50, 0));
    c.setHostname("ve101");
    // "no" is written as 0 and "yes" as 1, as disabled=0 and on_boot=1 show.
    c.setDisabled("no");
    c.setOriginSample("basic");
    c.setConfigCustomized("yes");
    // The OS template is written twice, as base_set=gentoo/7 and as an os_template element.
    c.setOSTemplate(KRATemplate("gentoo", "7"));
    c.setDistribution(KRADistribution("fedora", "4"));
    c.setClassID("2");
    c.setOnBoot("yes");
    c.nameservers.push_back(KRAVMString("10.0.0.53"));
    c.nameservers.push_back(KRAVMString("10.0.0.54"));
    c.searchDomains.push_back(KRAVMString("example.org"));
    c.setVERootVar("/kr/root/101");
    c.setVEPrivateVar("/kr/private/101");
    c.rates.push_back(KRAInterfaceRate("eth0", 1, 1000));
    c.setRateBound("yes");
    c.templates.push_back(KRATemplate("www", "5"));
    // A null version writes an empty version element, so the reader brings it back as an empty
    // version.
    c.templates.push_back(KRATemplate("sqldb", nullptr));
    c.setOfflineManagement("yes");
    c.offlineServices.push_back(KRAVMString("krpp"));
    c.iptables.push_back(KRAVMString("ipt_REJECT"));
    c.ipAddresses.push_back(KRAIPAddress("10.0.0.1", "255.255.255.0"));
    // The writer drops this address, so it appears in neither the address nor the ip form.
    c.ipAddresses.push_back(KRAIPAddress("0.0.0.0", nullptr));
    c.ipAddresses.push_back(KRAIPAddress("10.0.0.2", nullptr));
    c.caches.push_back(KRAVMString("on"));
    c.nbhHostnames.push_back(KRAVMString("a.example"));
    c.nbhServices.push_back(KRAVMString("http"));
    c.setNBHIp("10.1.1.1");
    c.setNBHEnable("yes");
    c.capabilities.insert(KRACapability("CHOWN", true));
    c.capabilities.insert(KRACapability("NET_ADMIN", false));
    c.setSlmMode("all");
    // Type, comment and allow-reboot are set but are absent from kEverything, so the round trip
    // cannot bring them back.
    c.setType(KRAVEType(2, 101));
    c.setComment("not sent");
    c.setAllowReboot("yes");
}

class VEConfigForm : public ::testing::Test {
protected:
    // The vocabulary turns on all three feature switches. The node serves it so the reader can
    // consult it.
    VEConfigForm() : voc(vocabulary(features(true, true, true))), node(new ConfigNode)
    {
        node->serve(voc.get());
    }

    voctest::Ref<KRAVOCLocal> voc;
    kralibtest::Ref<ConfigNode> node;
};

} // namespace

// The full record's form with no vocabulary and no feature check.
const char* const kEverything =
    "ve{qos{id=kmemsize,hard=200,soft=100},qos{id=numproc,hard=50},hostname=ve101,disabled=0,"
    "origin_sample=basic,config_customized=1,base_set=gentoo/7,os_template{name=gentoo,version=7},"
    "distribution{name=fedora,version=4},class_id=2,on_boot=1,nameserver=10.0.0.53,"
    "nameserver=10.0.0.54,search_domain=example.org,ve_root=/kr/root/101,"
    "ve_private=/kr/private/101,interface{name=eth0,id=eth0,class=1,rate=1000},rate_bound=1,"
    "template{name=www,version=5},template{name=sqldb,version},offline_management=1,"
    "offline_service=krpp,iptables=ipt_REJECT,address{ip=10.0.0.1,netmask=255.255.255.0},"
    "ip=10.0.0.1,address{ip=10.0.0.2},ip=10.0.0.2,krcache=on,nbh_hostname=a.example,"
    "nbh_service=http,nbh_ip=10.1.1.1,nbh_enable=1,capability{id=CHOWN,value=1},"
    "capability{id=NET_ADMIN,value=0},slm_mode=all}";

TEST_F(VEConfigForm, RoundTripKeepsEveryItemButTypeCommentAndAllowReboot)
{
    Record r;
    fillEverything(r.config, voc.get());
    Message m = message("data/ve");
    KRAMessageIteratorPtr out = cursorAt(m.get(), "data/ve");
    // With no vocabulary and no check, every item of the form is written.
    KRAVEActionAgentParse::addVEConfig(r.config, out.get(), nullptr, nullptr, false);
    EXPECT_EQ(kralibtest::TreeBuilder::render(out.get()), kEverything);

    Record back;
    // The pre-filled nameserver checks that reading with replace set drops the old list instead of
    // appending to it.
    back.config.nameservers.push_back(KRAVMString("replaced"));
    KRAMessageIteratorPtr in = cursorAt(m.get(), "data/ve");
    // replace is true and the QoS check is false. A successful read leaves the cursor on ve.
    ASSERT_EQ(KRAVEInfoAgent::parseVEConfig(in.get(), back.config, node.get(), true, false), 0);
    EXPECT_EQ(in->curName(), "ve");
    EXPECT_EQ(written(back.config, "", nullptr, false), kEverything);
    EXPECT_EQ(back.config.ipAddresses.size(), 2u); // "0.0.0.0" is lost
    // No type element was written, so the reader leaves the type at 1.
    EXPECT_EQ(back.config.getType().getType(), 1);
    EXPECT_EQ(back.config.getComment(), nullptr);
    EXPECT_EQ(back.config.getAllowReboot(), nullptr);
}

TEST_F(VEConfigForm, WriterLayouts)
{
    // plain lacks only the third switch, which drops the address{} form. bare lacks the first two,
    // which drops offline_management and offline_service.
    voctest::Ref<KRAVOCLocal> plain = vocabulary(features(true, true, false));
    voctest::Ref<KRAVOCLocal> bare = vocabulary(features(false, false, true));
    Record full;
    fillEverything(full.config, voc.get());
    // Every list that the form marks when emptied, emptied.
    Record emptied;
    // Clearing an already empty list still marks it, so the writer emits an empty element for each
    // cleared list.
    for (KRAOffsetArray<KRAVMString>* list :
         {&emptied.config.nameservers, &emptied.config.searchDomains,
          &emptied.config.offlineServices, &emptied.config.iptables, &emptied.config.caches,
          &emptied.config.nbhHostnames, &emptied.config.nbhServices})
        list->clear();
    emptied.config.rates.clear();
    emptied.config.ipAddresses.clear();
    emptied.config.templates.clear();
    emptied.config.capabilities.clear();
    // Node defaults: ONBOOT, OFFLINE_MANAGEMENT and the unexpanded paths.
    std::unique_ptr<KRAVMAccessBufs> nodeBufs(newInMemoryAccessBufs());
    // Record defaults takes its values from this node configuration. On boot, offline management
    // and the unexpanded $VEID paths are written from it.
    KRAKRConfig nodeConfig(nodeBufs.get(), -1);
    nodeConfig.setOnBoot("yes");
    nodeConfig.setOfflineManagement("no");
    nodeConfig.setVERootVar("/kr/root/$VEID");
    nodeConfig.setVEPrivateVar("/kr/private/$VEID");
    Record defaults(&nodeConfig);

    const std::string offline = "offline_management=1,offline_service=krpp,";
    const std::string everything = kEverything;
    const std::string addressForm = "address{ip=10.0.0.1,netmask=255.255.255.0},ip=10.0.0.1,"
                                    "address{ip=10.0.0.2},ip=10.0.0.2,";
    // Both helpers edit only the first occurrence, and assume the part is present.
    auto without = [&](std::string text, const std::string& part) {
        return text.replace(text.find(part), part.size(), "");
    };
    auto replaced = [&](std::string text, const std::string& part, const std::string& by) {
        return text.replace(text.find(part), part.size(), by);
    };
    struct Row {
        const char* name;
        const KRAVEConfig& config;
        std::string filter;
        const KRAVOC* voc;
        bool check;
        std::string expected;
    } rows[] = {
        {"filter nbh alone", full.config, "filter{nbh}", nullptr, false,
         "ve{nbh_hostname=a.example,nbh_service=http,nbh_ip=10.1.1.1,nbh_enable=1}"},
        {"filter of two keys", full.config, "filter{ip,hostname}", plain.get(), true,
         "ve{hostname=ve101,ip=10.0.0.1,ip=10.0.0.2}"},
        {"filter without children", full.config, "filter", nullptr, false, everything},
        {"check without vocabulary", full.config, "", nullptr, true, without(everything, offline)},
        {"check with both features", full.config, "", voc.get(), true, everything},
        {"check without the features", full.config, "", bare.get(), true,
         without(everything, offline)},
        {"no netmask feature: plain form", full.config, "", plain.get(), true,
         replaced(everything, addressForm, "ip=10.0.0.1,ip=10.0.0.2,")},
        {"emptied lists, address form", emptied.config, "", nullptr, false,
         "ve{nameserver,search_domain,interface,offline_service,iptables,address,krcache,"
         "nbh_hostname,nbh_service}"},
        {"emptied lists, plain form", emptied.config, "", plain.get(), true,
         "ve{nameserver,search_domain,interface,offline_service,iptables,krcache,nbh_hostname,"
         "nbh_service}"},
        {"node defaults", defaults.config, "", voc.get(), true,
         "ve{on_boot=1,ve_root=/kr/root/$VEID,ve_private=/kr/private/$VEID,"
         "offline_management=0}"},
        {"nothing set", Record().config, "", voc.get(), true, "ve"},
    };
    // written() renders the configuration under the row's filter, vocabulary and feature check,
    // and the result must equal the expected tree.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(written(row.config, row.filter, row.voc, row.check), row.expected);
    }
}

// Each row reads a ve tree into a fresh record. It checks the return code, the element the cursor
// stopped in, and the record written back. A failed read stops in the failing element and keeps
// what was read before it.
TEST_F(VEConfigForm, ReaderSteps)
{
    typedef std::function<void(KRAVEConfig&)> Setup;
    typedef std::function<void(KRAMessageIterator*)> Edit;
    auto put = [](const char* name, const char* value) -> Edit {
        // Edits write a value with putValue after the message is built, rather than through the
        // tree text.
        return [=](KRAMessageIterator* c) { c->putValue(std::string(value), name); };
    };
    struct Row {
        const char* name;
        std::string tree;
        bool replace; // rows without it show only what was read
        bool checkQoS;
        int result;
        std::string after; // the record written back, no vocabulary
        std::string stoppedIn;
        Setup setup = nullptr;
        Edit edit = nullptr;
    } rows[] = {
        {"qos without id", "qos{id=KMEMSIZE,hard=10,soft=5},qos{hard=5},hostname=h", false, true,
         -1, "ve{qos{id=kmemsize,hard=10,soft=5}}", "qos"},
        {"kept qos without hard", "qos{id=NUMPROC},hostname=h", false, true, -1, "ve", "qos"},
        {"unknown qos unchecked without hard", "qos{id=BOGUS}", false, false, -1, "ve", "qos"},
        {"unknown qos skipped when checked", "qos{id=BOGUS},hostname=h", false, true, 0,
         "ve{hostname=h}", "ve"},
        {"two values without soft", "qos{id=KMEMSIZE,hard=7},qos{id=NUMPROC,hard=3,soft=1}", false,
         true, 0, "ve{qos{id=kmemsize,hard=7,soft=7},qos{id=numproc,hard=3}}", "ve"},
        {"os_template without name", "hostname=h,os_template{version=1}", false, true, -1,
         "ve{hostname=h}", "os_template"},
        {"template without name", "template{name=a},template{version=1},slm_mode=x", false, true,
         -1, "ve{template{name=a,version}}", "template"},
        {"base_set name/version", "", false, true, 0,
         "ve{base_set=a/b,os_template{name=a,version=b}}", "ve", nullptr, put("base_set", "a/b")},
        {"base_set name/", "", false, true, 0, "ve{base_set=a,os_template{name=a,version}}", "ve",
         nullptr, put("base_set", "a/")},
        {"base_set name", "base_set=a", false, true, 0,
         "ve{base_set=a,os_template{name=a,version}}", "ve"},
        {"os_template wins", "os_template{name=c,version=9},base_set=a", false, true, 0,
         "ve{base_set=c/9,os_template{name=c,version=9}}", "ve"},
        {"capabilities merged", "capability{id=B,value=0},capability{id=C}", false, true, 0,
         "ve{capability{id=A,value=1},capability{id=B,value=0}}", "ve",
         [](KRAVEConfig& c) {
             // B is overwritten to 0 and A is kept. C has no value, so it is not added.
             c.capabilities.insert(KRACapability("A", true));
             c.capabilities.insert(KRACapability("B", true));
         }},
        {"capabilities replaced", "capability{id=B,value=2}", true, true, 0,
         "ve{nameserver,search_domain,interface,offline_service,iptables,address,krcache,"
         "nbh_hostname,nbh_service,capability{id=B,value=1}}",
         "ve", [](KRAVEConfig& c) { c.capabilities.insert(KRACapability("A", true)); }},
        {"empty nameserver clears without replacing", "nameserver,search_domain=s", false, true, 0,
         "ve{nameserver,search_domain=s}", "ve",
         [](KRAVEConfig& c) {
             // Reading an empty nameserver clears the old list, and search_domain=s replaces
             // "old", even without replace mode.
             c.nameservers.push_back(KRAVMString("1.1.1.1"));
             c.searchDomains.push_back(KRAVMString("old"));
         }},
        {"repeats and empty values skipped", "iptables=a,iptables,iptables=b,iptables=a", false,
         true, 0, "ve{iptables=a,iptables=b}", "ve"},
        {"address items win over ip",
         "address{ip=10.0.0.1,netmask=255.0.0.0},address{netmask=1.1.1.1},address{ip=10.0.0.1},"
         "ip=10.0.0.9",
         false, true, 0, "ve{address{ip=10.0.0.1,netmask=255.0.0.0},ip=10.0.0.1}", "ve"},
        {"plain ip items", "ip=10.0.0.9,ip=10.0.0.8", false, true, 0,
         "ve{address{ip=10.0.0.9},ip=10.0.0.9,address{ip=10.0.0.8},ip=10.0.0.8}", "ve"},
        {"interface by name, defaults", "interface{name=eth1,rate=5},interface{class=3}", false,
         true, 0, "ve{interface{name=eth1,id=eth1,class=0,rate=5}}", "ve"},
        {"flags", "on_boot=0,disabled=false,rate_bound,nbh_enable=x,config_customized=1", false,
         true, 0, "ve{disabled=0,config_customized=1,on_boot=0,rate_bound=0,nbh_enable=1}", "ve"},
        {"paths kept as own values", "ve_root=r,ve_private=p,distribution{name=d}", false, true, 0,
         "ve{distribution{name=d,version},ve_root=r,ve_private=p}", "ve"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Record r;
        if (row.setup)
            row.setup(r.config);
        // An empty tree row builds a bare ve element, which an edit then fills.
        Message m = message(row.tree.empty() ? "data/ve" : "data/ve{" + row.tree + "}");
        KRAMessageIteratorPtr in = cursorAt(m.get(), "data/ve");
        if (row.edit)
            row.edit(in.get());
        // The node serves the fixture vocabulary. replace and checkQoS come from the row.
        EXPECT_EQ(KRAVEInfoAgent::parseVEConfig(in.get(), r.config, node.get(), row.replace,
                                                row.checkQoS),
                  row.result);
        EXPECT_EQ(in->curName(), row.stoppedIn);
        EXPECT_EQ(written(r.config, "", nullptr, false), row.after);
    }
}

TEST_F(VEConfigForm, ReaderTypes)
{
    struct Row {
        std::string tree;
        int type;
        int parameter;
    } rows[] = {
        {"type{shared_base{veid=101}}", 3, 101},
        {"type", 0, -1},
        {"type{repair}", 4, -1},
        {"type{hostname{veid=7}}", 0, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        Record r;
        Message m = message("data/ve{" + row.tree + "}");
        KRAMessageIteratorPtr in = cursorAt(m.get(), "data/ve");
        // A null node is accepted. Each form of type maps to a number and a parameter, and -1
        // means no veid was given.
        ASSERT_EQ(KRAVEInfoAgent::parseVEConfig(in.get(), r.config, nullptr, true, true), 0);
        EXPECT_EQ(r.config.getType().getType(), row.type);
        EXPECT_EQ(r.config.getType().getParameter(), row.parameter);
    }
}

TEST_F(VEConfigForm, SavedConfigurationGoesThroughTheHooks)
{
    // The hooks are refilled first, so saving and reading work even when another case has emptied
    // them.
    kralib_clients::fillVEConfigHooks(); // another case may have emptied them
    kratest::TempDir dir;
    std::string path = dir.path() + "/ve.conf";
    Record r;
    fillEverything(r.config, voc.get());
    ASSERT_EQ(r.config.saveToFile(path), 0);
    Record back;
    // The "replaced" entry must be gone after reading, so a file read replaces lists.
    back.config.iptables.push_back(KRAVMString("replaced"));
    ASSERT_EQ(back.config.readFromFile(path, node.get()), 0);
    // The file read restores exactly the form that the message writer produces.
    EXPECT_EQ(written(back.config, "", nullptr, false), kEverything);
}
