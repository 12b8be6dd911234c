// Bytes taken as a VE firewall's rules file: read rule by rule from a
// stream, and checked out of a temporary VE tree's "/etc/fwm.conf".
// Invariants: nothing crashes; every valid rule read is written and read
// back equal, allowed included; checkOut answers 0 or -11 with the rules the
// stream read before its failure, and after -11 the file holds exactly
// those rules and "/etc/fwm.conf.bad" the bytes.
#include "FuzzSupport.h"
#include "sys/support/FirewallTestSupport.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/services/FWConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;

namespace {

struct Tree {
    Tree() : bufs(newInMemoryAccessBufs())
    {
        char pattern[] = "/tmp/fwrule_fuzz.XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        mkdir((root + "/etc").c_str(), 0755);
        ve.reset(new KRAVECore(101, bufs.get()));
        ve->state = 5;
        ve->setVERootVar(root.c_str());
    }
    // The tree goes with the process.
    ~Tree()
    {
        clean();
        rmdir((root + "/etc").c_str());
        rmdir(root.c_str());
    }
    void clean() const
    {
        unlink((root + "/etc/fwm.conf").c_str());
        unlink((root + "/etc/fwm.conf.bad").c_str());
    }
    std::string read(const char* path) const
    {
        std::ifstream in(root + path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    std::unique_ptr<KRAVECore> ve;
    std::string root;
};

Tree& tree()
{
    static Tree made;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    std::vector<FWRule> rules;
    FWRule rule;
    while (in >> rule) {
        check(rule.isValid(), "a rule read with a good stream is not valid");
        std::istringstream again(krasystest::writtenRules({rule}));
        FWRule back;
        check(bool(again >> back) && back == rule && back.allowed == rule.allowed,
              "a valid rule does not read back equal");
        rules.push_back(rule);
    }
    bool atEnd = in.eof() && !in.bad();

    Tree& files = tree();
    files.clean();
    {
        std::ofstream(files.root + "/etc/fwm.conf", std::ios::binary) << bytes;
    }
    FWConfig config(*files.ve);
    int result = config.checkOut();
    check(result == (atEnd ? 0 : -11), "checkOut's result is not the stream's");
    check(krasystest::writtenRules(config.rules()) == krasystest::writtenRules(rules),
          "checkOut read other rules");
    if (result == -11) {
        check(files.read("/etc/fwm.conf") == krasystest::writtenRules(rules),
              "the partial save differs");
        check(files.read("/etc/fwm.conf.bad") == bytes, "the original is not kept");
    }
    return 0;
}
