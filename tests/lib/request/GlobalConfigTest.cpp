// The cluster section of an agent configuration: this node and its master,
// the client nodes of a master, the node map, and new node identifiers.
#include "lib/LibTestSupport.h"
#include "lib/TreeBuilder.h"

#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAGlobalConfig.h"
#include "msg/KRAMessage.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// A view of the section "global" holding body, on a configuration that the
// view copies.
struct Global {
    // The body starts with its own braces, as in "{id=n1}", giving
    // data{global{configuration{id=n1}}}. The configuration's Ref ends with the constructor, so
    // the tests reach it only through the view.
    explicit Global(const std::string& body)
    {
        Ref<KRAConfiguration> configuration(
            new KRAConfiguration(TreeBuilder::packet("data{global{configuration" + body + "}}")));
        view.reset(new KRAGlobalConfig(configuration.get()));
    }
    // Lets the tests write global->method on the view.
    KRAGlobalConfig* operator->() { return view.get(); }
    std::unique_ptr<KRAGlobalConfig> view;
};

// na is its own master, with a cluster of nb and na. The map puts na and nb at host ha and nc at
// hc, and nc is in no cluster.
const char kMaster[] = "{id=na,master{id=na},cluster{node{id=nb},node{id=na}},"
                       "map{node{id=na,host=ha},node{id=nb,host=ha},node{id=nc,host=hc}}}";

} // namespace

// getMaster and delMaster fail while no master element exists. isMaster needs both a master whose
// id is the node's own and a cluster element, which setMasterness adds.
TEST(GlobalConfigTest, SingleValuesAndMaster)
{
    Global global("{id=n1,name=first}");
    std::string value;
    EXPECT_EQ(0, global->getNodeId(&value));
    EXPECT_EQ("n1", value);
    EXPECT_EQ(0, global->getNodeName(&value));
    EXPECT_EQ("first", value);
    EXPECT_EQ(-1, global->getMaster(&value));
    EXPECT_EQ(-1, global->delMaster());
    EXPECT_EQ(0, global->setMaster("n1"));
    EXPECT_EQ(0, global->getMaster(&value));
    EXPECT_EQ("n1", value);
    EXPECT_FALSE(global->isMaster()); // no cluster element yet
    EXPECT_EQ(0, global->setMasterness());
    EXPECT_TRUE(global->isMaster());
    EXPECT_EQ(0, global->setMasterness()); // one cluster element only
    // A client node goes into the cluster element, and getCluster lists the ids held there.
    EXPECT_EQ(0, global->addClientNode("n2"));
    std::set<std::string> ids;
    global->getCluster(ids);
    EXPECT_EQ(std::set<std::string>{"n2"}, ids);
    // Moving the node id away from the master's id ends masterness without removing the master
    // element, which delMaster still finds below.
    EXPECT_EQ(0, global->setNodeId("n3"));
    EXPECT_FALSE(global->isMaster());
    EXPECT_EQ(0, global->delMaster());
    EXPECT_EQ(-1, global->getMaster(&value));

    // The edits went to the view's copy only.
    std::unique_ptr<KRAConfigurationIterator> edited(global->getConfig()->getIterator());
    ASSERT_TRUE(edited);
    // The view's configuration is rooted at global, so the node id is read at /global/id.
    EXPECT_EQ(0, edited->getValue(&value, "/global/id"));
    EXPECT_EQ("n3", value);
}

// An empty cluster element counts for isMaster. Once unsetMasterness has taken it away, both
// adding and removing a client fail.
TEST(GlobalConfigTest, UnsettingMasterness)
{
    Global empty("{id=na,master{id=na},cluster}");
    EXPECT_TRUE(empty->isMaster());
    EXPECT_EQ(0, empty->unsetMasterness());
    EXPECT_FALSE(empty->isMaster());
    EXPECT_EQ(0, empty->unsetMasterness()); // nothing left to do
    EXPECT_EQ(-1, empty->addClientNode("nb"));
    EXPECT_EQ(-1, empty->delClientNode("nb"));

    // A cluster that still holds a client cannot be unset and stays. Deleting an unknown client
    // fails, and deleting the last one lets unsetMasterness succeed.
    Global busy("{id=na,master{id=na},cluster{node{id=nb}}}");
    EXPECT_EQ(-1, busy->unsetMasterness());
    EXPECT_TRUE(busy->isMaster());
    EXPECT_EQ(-1, busy->delClientNode("nx"));
    EXPECT_EQ(0, busy->delClientNode("nb"));
    EXPECT_EQ(0, busy->unsetMasterness());
    EXPECT_FALSE(busy->isMaster());
}

// Lookups and removals fail while no map element exists. setMapping creates the map and replaces
// the host of an id that is already mapped.
TEST(GlobalConfigTest, NodeMap)
{
    Global global("{id=na}");
    std::string host;
    EXPECT_EQ(-1, global->getNodeAddress("na", &host));
    EXPECT_EQ(-1, global->removeMapping("na"));
    EXPECT_EQ(0, global->setMapping("na", "ha"));
    EXPECT_EQ(0, global->setMapping("na", "hb"));
    EXPECT_EQ(0, global->setMapping("nc", "hc"));
    EXPECT_EQ(0, global->getNodeAddress("na", &host));
    EXPECT_EQ("hb", host);
    KRAGlobalConfig::NodeMap all;
    global->getMapping(all, nullptr);
    EXPECT_EQ(2u, all.size()); // na was updated, not added twice
    EXPECT_EQ("hc", all["nc"]);

    // Two nodes of one id: the first counts, and removing takes the first.
    Global twice("{map{node{id=na,host=ha},node{id=na,host=hb}}}");
    EXPECT_EQ(0, twice->getNodeAddress("na", &host));
    EXPECT_EQ("ha", host);
    KRAGlobalConfig::NodeMap map;
    twice->getMapping(map, nullptr);
    EXPECT_EQ("ha", map["na"]);
    EXPECT_EQ(0, twice->removeMapping("na"));
    EXPECT_EQ(0, twice->getNodeAddress("na", &host));
    EXPECT_EQ("hb", host);
    // With a map present, removing an absent id succeeds.
    EXPECT_EQ(0, twice->removeMapping("nx"));

    // Without a global section there is nowhere to write, so setMapping and setMasterness both
    // fail.
    Ref<KRAConfiguration> noGlobal(new KRAConfiguration(TreeBuilder::packet("data{vem}")));
    KRAGlobalConfig missing(noGlobal.get());
    EXPECT_EQ(-1, missing.setMapping("na", "ha"));
    EXPECT_EQ(-1, missing.setMasterness());
}

// na and nb both sit at ha and both are clients, so the smallest id, na, wins.
TEST(GlobalConfigTest, FindClientGivesTheSmallestIdAtTheHost)
{
    Global master(kMaster);
    std::string id;
    EXPECT_TRUE(master->findClient("ha", &id));
    EXPECT_EQ("na", id);
    EXPECT_FALSE(master->findClient("hc", &id)); // nc is no client
    EXPECT_FALSE(master->findClient("hz", &id));
    KRAGlobalConfig::NodeMap atHost;
    std::string ha = "ha";
    // A host filter keeps only the mappings at that host: na and nb.
    master->getMapping(atHost, &ha);
    EXPECT_EQ(2u, atHost.size());
    EXPECT_EQ(0u, atHost.count("nc"));
}

// A null configuration and a configuration built from a null message behave alike. Getters return
// -1 or false without writing their output, setters fail, and getCluster leaves the set empty.
TEST(GlobalConfigTest, WithoutConfigurationEveryOperationFails)
{
    KRAGlobalConfig nothing(static_cast<KRAConfiguration*>(nullptr));
    Ref<KRAConfiguration> empty(new KRAConfiguration(nullptr));
    KRAGlobalConfig unheld(empty.get());
    for (KRAGlobalConfig* global : {&nothing, &unheld}) {
        std::string value = "kept";
        EXPECT_EQ(nullptr, global->getConfig());
        EXPECT_EQ(-1, global->getNodeId(&value));
        EXPECT_EQ(-1, global->setNodeId("x"));
        EXPECT_EQ(-1, global->setMaster("x"));
        EXPECT_EQ(-1, global->delMaster());
        EXPECT_FALSE(global->isMaster());
        EXPECT_EQ(-1, global->setMasterness());
        EXPECT_EQ(-1, global->unsetMasterness());
        EXPECT_EQ(-1, global->addClientNode("x"));
        EXPECT_EQ(-1, global->setMapping("x", "h"));
        EXPECT_EQ(-1, global->getNodeAddress("x", &value));
        EXPECT_FALSE(global->findClient("h", &value));
        std::set<std::string> ids;
        global->getCluster(ids);
        EXPECT_TRUE(ids.empty());
        EXPECT_EQ("kept", value);
    }
}

// Processes started together never share an identifier.
TEST(GlobalConfigTest, NodeIdsOfProcessesStartedTogetherDiffer)
{
    // Ten processes with a hundred ids each; any repeat among the thousand fails the test.
    const int kProcesses = 10;
    const int kEach = 100;
    int results[2];
    int start[2];
    // results carries every child's ids to the parent, and start is a gate the children wait on.
    ASSERT_EQ(0, pipe(results));
    ASSERT_EQ(0, pipe(start));
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child closes the ends it does not use. Its copy of start's write end must go,
            // or the parent closing its own could not open the gate.
            close(results[0]);
            close(start[1]);
            char go;
            // read blocks until every write end of start is closed and then returns 0. Only an
            // error ends the child early, with status 2.
            if (read(start[0], &go, 1) < 0) // released all at once
                _exit(2);
            std::string text;
            for (int n = 0; n < kEach; ++n) {
                std::string id;
                KRAGlobalConfig::generateNodeId(&id);
                text += id + "\n";
            }
            // Exit status 0 only if the whole text was written.
            _exit(pipetest::writeAll(results[1], text) ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The parent's write end of results must close before reading, or the read loop below would
    // never reach end of file.
    close(results[1]);
    close(start[0]);
    close(start[1]); // every child's read returns now
    std::string all;
    char buffer[4096];
    // Reads until every child has exited and so closed its write end.
    for (ssize_t n; (n = read(results[0], buffer, sizeof(buffer))) > 0;)
        all.append(buffer, size_t(n));
    close(results[0]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // Each child must exit with status 0; 1 means its write failed, and 2 means waiting at the
        // gate failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> ids;
    size_t lines = 0;
    // Splits on newlines; every id ends with one, so no text is left after the last.
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
        ids.insert(all.substr(at, end - at));
        ++lines;
    }
    EXPECT_EQ(size_t(kProcesses * kEach), lines);
    // A set with as many entries as lines means no id was repeated.
    EXPECT_EQ(lines, ids.size());
}
