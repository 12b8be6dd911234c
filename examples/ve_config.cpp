// A VE configuration file read, changed and written back: the known keys
// fill the configuration, a value is changed through its typed setter, and
// the rewrite keeps every line the library does not know (comments, keys of
// other tools) where it was. Needs no system layer and no root: the file
// lives in a fresh folder under $KRA_TMPDIR (else $TMPDIR, else /tmp).
// Builds against the installed libraries with
//   g++ -std=c++17 ve_config.cpp $(pkg-config --cflags --libs libkralib)
#include <common/ErrorMessage.h>
#include <lib/vemodel/KRAConfigEntry.h>
#include <lib/vemodel/KRADirectVEConfigPacker.h>
#include <lib/vemodel/KRAVEDirect.h>
#include <lib/vemodel/KRAVMAccessBufs.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

const char kOriginal[] = "# written by the platform's tools\n"
                         "HOSTNAME=\"ve101.example\"\n"
                         "ONBOOT=\"yes\"\n"
                         "SITE_MARK=blue   # read by another tool, unknown to the library\n"
                         "IP_ADDRESS=\"10.0.0.1\"\n";

int fail(const char* what)
{
    std::fprintf(stderr, "%s failed: %s\n", what, getErrorMessage());
    return 1;
}

// A fresh folder for the file; "" when none can be made.
std::string makeFolder()
{
    const char* base = std::getenv("KRA_TMPDIR");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ve_config.XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

std::string readWhole(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads path, sets a new host name and writes the file anew over its old
// lines: into a neighbour first, renamed over the file only once whole.
int changeHostname(const std::string& path, const char* hostname)
{
    // The records of the configuration live in these buffers.
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    if (!bufs)
        return fail("buffers");
    // No node vocabulary: QoS keys, if any, are kept as unknown lines.
    KRADirectVEConfigPacker config(bufs.get(), nullptr);
    KRAConfigEntry entry;
    std::ifstream in(path);
    if (!in || KRAVEDirect::parseConfigFromStream(entry, config, in) != 0)
        return fail("reading the configuration");
    std::printf("read: HOSTNAME=%s ONBOOT=%s\n", config.getHostname(), config.getOnBoot());

    if (config.setHostname(hostname) != 0)
        return fail("setHostname");

    std::string next = path + ".new";
    std::fstream out(next, std::ios::in | std::ios::out | std::ios::trunc);
    std::ifstream old(path);
    if (!out || KRAVEDirect::serializeConfigToStream(config, out, &old, false) != 0) {
        std::remove(next.c_str());
        return fail("writing the configuration");
    }
    out.close();
    if (std::rename(next.c_str(), path.c_str()) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    std::string folder = makeFolder();
    if (folder.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string path = folder + "/101.conf";
    {
        std::ofstream file(path);
        file << kOriginal;
    }
    int status = changeHostname(path, "www.example");
    std::string text = readWhole(path);
    std::remove(path.c_str());
    rmdir(folder.c_str());
    if (status != 0)
        return status;
    std::cout << "--- rewritten file ---\n" << text << "---\n";

    bool changed = text.find("HOSTNAME=\"www.example\"\n") != std::string::npos;
    bool kept = text.find("# written by the platform's tools\n") != std::string::npos &&
                text.find("SITE_MARK=blue   # read by another tool") != std::string::npos;
    if (!changed || !kept) {
        std::fprintf(stderr, "unexpected file (host name changed: %d, foreign lines kept: %d)\n",
                     changed, kept);
        return 1;
    }
    std::printf("host name changed, foreign lines kept\n");
    return 0;
}
