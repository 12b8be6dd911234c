/*
 * Runs a web server's control program inside a VE and turns the result into service codes. Each
 * public call picks a mode and, for version and test, a callback that writes into the caller's
 * record. operate checks the path, resolves the VE and runs the program with the mode's argument,
 * collecting output and error together. It then maps the wait status according to the mode.
 */
#include "sys/services/HTTPCLinux.h"

#include "sys/platform/VEExec.h"
#include "sys/services/ServiceCodes.h"

#include "lib/clients-services/KRAHTTPCRecords.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <memory>
#include <new>

namespace {

constexpr int kLineSize = 8192;
constexpr unsigned kOutputLimit = 100000;
constexpr int kNotFound = 127; // the shell's and veexec's "no such program"
constexpr char kBlanks[] = " \t\n";

// Indexed by TMode: Version 0 gives "-v" and Reload 3 gives "reload".
const char* const kModeArguments[] = {"-v", "-t", "restart", "reload"};

// Absolute, and every component a name: the program cannot be one the
// caller reaches by climbing out of a directory.
bool isPlainAbsolute(const std::string& path)
{
    // Walks the components between slashes. "/usr/sbin/ctl" passes, while "/", "/a//b" and "/a/"
    // fail on an empty component and "/a/../b" fails on "..".
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (true) {
        size_t end = path.find('/', start);
        std::string component = path.substr(start, end == std::string::npos ? end : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

void storeVersion(void* data, const std::string& text, int)
{
    *static_cast<std::string*>(data) = text;
}

void storeValidation(void* data, const std::string& text, int status)
{
    auto* result = static_cast<KRAHTTPCValidate*>(data);
    // A clean exit gives status 1; any other exit still hands the output over as the message.
    result->status = status == 0 ? 1 : 0;
    result->message = text;
}

} // namespace

bool HTTPCLinux::versionWord(const std::string& text, std::string& word)
{
    size_t colon = text.find(':');
    // When colon + 2 equals the size, the search below starts at the end and finds nothing. For
    // "version: x/1.2 (os)" the word is "x/1.2".
    if (colon == std::string::npos || colon + 2 > text.size())
        return false;
    size_t start = text.find_first_not_of(kBlanks, colon + 2);
    if (start == std::string::npos)
        return false;
    size_t end = text.find_first_of(kBlanks, start);
    word = text.substr(start, end == std::string::npos ? end : end - start);
    return true;
}

int HTTPCLinux::operate(int veid, const std::string& path, TMode mode, Callback callback,
                        void* data)
{
    if (!isPlainAbsolute(path))
        return -1;
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->resolveVE(veid) : nullptr);
    if (!ve)
        return -1;
    const char* argv[] = {path.c_str(), nullptr, nullptr};
    // A mode outside 0 to 3 runs the program with no argument, and the switch below then matches
    // no case and returns 0.
    if (mode >= Version && mode <= Reload)
        argv[1] = kModeArguments[mode];
    VEExec runner(ve.get(), kLineSize);
    int status = runner.execWithError(argv, 0, kOutputLimit);
    // Exit code 127 counts as not started: the program could not be found.
    if (status < 0 || (status >> 8) == kNotFound)
        return krasys_services::kServiceStartFailed;
    const std::string& text = runner.getOutput(GenExec::STREAM_ERR); // output and error together
    switch (mode) {
    case Version: {
        std::string word;
        if (!versionWord(text, word))
            return krasys_services::kHTTPCNoVersion;
        callback(data, word, status);
        return 0;
    }
    case Test:
        callback(data, text, status);
        return 0;
    case Restart:
        // Restart and reload never call the callback, so they pass null for it.
        return status == 0 ? 0 : krasys_services::kHTTPCSignalled;
    case Reload:
        return status == 0 ? 0 : krasys_services::kHTTPCFailed;
    }
    return 0;
}

int HTTPCLinux::getVersion(int veid, std::string* version, const std::string& path)
{
    return version ? operate(veid, path, Version, storeVersion, version) : -1;
}

int HTTPCLinux::validate(int veid, KRAHTTPCValidate* result, const std::string& path)
{
    return result ? operate(veid, path, Test, storeValidation, result) : -1;
}

int HTTPCLinux::restart(int veid, const std::string& path)
{
    return operate(veid, path, Restart, nullptr, nullptr);
}

int HTTPCLinux::reload(int veid, const std::string& path)
{
    return operate(veid, path, Reload, nullptr, nullptr);
}
