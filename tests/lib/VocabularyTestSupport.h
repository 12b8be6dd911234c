// Helpers shared by the vocabulary, QoS and checker tests (and the benchmarks
// and fuzz targets that need a vocabulary): vocabularies built from text, references released at scope end, and walks collected as names.
#pragma once

#include "common/AgentPaths.h"
#include "common/ConstRef.h"
#include "common/ProcessIdentity.h"
#include "connection/PipeTestSupport.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSList.h"
#include "msg/KRABinary.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace voctest {

// The connection tests' reference: the one libkralib's tests use too, so
// files that use both support namespaces see one Ref.
using pipetest::Ref;
using Cursor = std::unique_ptr<KRAVOCIterator>;

// The layout of a vocabulary around the children of its system element.
inline std::string vocabularyText(const std::string& system)
{
    return "<packet>\n<data>\n<system>\n" + system + "</system>\n</data>\n</packet>\n";
}

inline std::string parameter(const std::string& id, const std::string& children = "")
{
    return "<parameter><id>" + id + "</id>" + children + "</parameter>\n";
}

inline std::string category(const std::string& id)
{
    return "<category><id>" + id + "</id></category>\n";
}

// A small agent vocabulary: version, platform, features, four QoS
// parameters (KMEMSIZE complex), one formula and one global parameter.
inline std::string agentVocabularyText()
{
    return vocabularyText(
        category("qos") + category("kr_tune") + category("kr_global") +
        parameter("vocversion", "<data>4.0.0</data>") +
        parameter("platform", "<data>Linux</data>") + parameter("krversion", "<data>4.0.1</data>") +
        parameter("vem.offline_management") + parameter("vem.netmask", "<data>1</data>") +
        parameter("vem.ve_info.config.options") +
        parameter("KMEMSIZE", "<category>qos</category><complex>2</complex>") +
        parameter("NUMPROC", "<category>qos</category>") +
        parameter("AVNUMPROC", "<category>qos</category>") +
        parameter("CPUUNITS", "<category>qos</category>") +
        parameter("numproc", "<category>kr_tune</category><type>error</type>"
                             "<data>NUMPROC.soft &lt;= NUMPROC.hard</data>"
                             "<long>barrier above limit</long>") +
        parameter("KR_BRIDGE", "<category>kr_global</category><data>br0</data>"));
}

// A binary message parsed from text; null when it does not parse.
inline KRABinary* messageOf(const std::string& text)
{
    KRABinary* message = new KRABinary;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    if (message->fromText(buffer.data(), nullptr) != 0) {
        message->destroy();
        return nullptr;
    }
    return message;
}

inline Ref<KRAVOCLocal> vocabularyOf(const std::string& text)
{
    Ref<KRAVOCLocal> vocabulary(new KRAVOCLocal);
    vocabulary->reset(messageOf(text));
    return vocabulary;
}

// A vocabulary of version with the QoS category and parameters (the text of
// the parameter elements), its QoS definitions registered, for the
// benchmarks and fuzz targets that read QoS values; it lives as long as the
// process.
inline KRAVOCLocal* registeredQoSVocabulary(const std::string& version,
                                            const std::string& parameters)
{
    auto* vocabulary = new KRAVOCLocal;
    vocabulary->reset(messageOf(vocabularyText(
        category("qos") + parameter("vocversion", "<data>" + version + "</data>") + parameters)));
    KRAQOSList::initIndexMap(*vocabulary);
    return vocabulary;
}

inline std::string idOf(KRAVOCIterator* cursor)
{
    std::string id;
    if (!cursor || cursor->getID(&id) != 0)
        return "<none>";
    return id;
}

// The ids visited by a first call and then next calls until one fails.
template <class First, class Next>
std::vector<std::string> walk(KRAVOCIterator* cursor, First first, Next next)
{
    std::vector<std::string> ids;
    for (int rc = first(cursor); rc == 0; rc = next(cursor))
        ids.push_back(idOf(cursor));
    return ids;
}

// Starts the agent's paths with root as KRA_TMPDIR (once per process, so in
// a child) and returns the configuration directory, created.
inline std::string startAgentAt(const std::string& root)
{
    setenv("KRA_TMPDIR", root.c_str(), 1);
    static char argv0[] = "agent";
    set_original_argv0(argv0);
    std::string dir = root + "/etc/sysconfig/kragent";
    for (std::string part : {root + "/etc", root + "/etc/sysconfig", dir})
        mkdir(part.c_str(), 0755);
    return dir;
}

// The agent root of a fresh run, or null in an ordinary run of the program.
// Notes that the case entered, so the caller knows it ran rather than skipped.
inline const char* freshRoot()
{
    const char* root = getenv("KRA_FRESH_ROOT");
    return root && kratest::enteredFreshProcess() ? root : nullptr;
}

// Runs the case in a fresh copy of this program whose agent root is root: a
// forked child would not do, since the process vocabulary, the agent paths
// and the QoS index tables are fixed by their first use, which this process
// may have made already. The copy's exit status.
inline int runFreshAt(const std::string& filter, const std::string& root,
                      std::vector<std::string> environment = {})
{
    environment.push_back("KRA_FRESH_ROOT=" + root);
    environment.push_back("KRA_TMPDIR");
    return kratest::runInFreshProcess(filter, environment);
}

} // namespace voctest
