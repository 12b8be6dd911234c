/*
 * Builds and starts a veexec command line that runs a program inside a VE, and reads the output of
 * such runs. commandLine turns the run flags, the stream, the -O options, the credentials, the VE
 * id, the root and the escaped program words into one vector of strings. exec checks the VE first
 * and hands that vector to GenExec's execProgram, which starts the tool. veExecParse picks the
 * node's runner for VE 0 and a VEExec for any other VE, then feeds each output line to a parser.
 */
#include "sys/platform/VEExec.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/PlatformPaths.h"

#include <cstring>

namespace {

// The id veid() reports when this runner holds no VE.
const int kNoVE = 2147483647;

// The tool takes these escapes out again (see the header).
std::string escapedWord(const char* word)
{
    std::string escaped;
    for (const char* c = word; *c; ++c) {
        // Example: the word say "a\b" goes out as say \"a\\b\", so the tool gets the word back
        // unchanged.
        if (*c == '"' || *c == '\\')
            escaped += '\\';
        escaped += *c;
    }
    return escaped;
}

// The option and its value are two separate words, so the value is never split or read as more
// options.
void addOption(std::vector<std::string>& line, const char* option, const std::string& value)
{
    line.emplace_back(option);
    line.push_back(value);
}

void addCredentials(std::vector<std::string>& line, const VEExecCredentials& c)
{
    // A uid of 0 or more wins over the user name: with uid 0 and user "x", only "-u 0" is added.
    if (c.uid != -1)
        addOption(line, "-u", std::to_string(c.uid));
    else if (!c.user.empty())
        addOption(line, "-U", c.user);
    for (const auto& group : c.groups)
        addOption(line, "-G", group);
    for (unsigned gid : c.gids)
        addOption(line, "-g", std::to_string(gid));
    if (!c.r.empty())
        addOption(line, "-r", c.r);
    if (!c.d.empty())
        addOption(line, "-d", c.d);
    if (c.m >= 0)
        addOption(line, "-m", std::to_string(c.m));
}

// The pointers point into words, so they are only valid while that vector lives unchanged. The
// trailing null ends the vector for exec.
std::vector<const char*> pointersTo(const std::vector<std::string>& words)
{
    std::vector<const char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const auto& word : words)
        pointers.push_back(word.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// Copies the VE, so the caller's object may go away after construction.
VEExec::VEExec(const KRAVECore* ve, int size) : GenExec(size), m_ve(ve ? ve->copy() : nullptr)
{}

VEExec::~VEExec() = default;

int VEExec::veid() const
{
    return m_ve ? m_ve->veid() : kNoVE;
}

std::vector<std::string> VEExec::commandLine(int flags, const char* const* argv,
                                             const std::string& root) const
{
    // The order is fixed: the tool, its options, the VE id, the root, then the command words.
    // Example: VE 101, flag EXEC_P, root "/r", argv {"ls","-l"} gives {tool, "-p", "101", "/r",
    // "ls", "-l"}.
    std::vector<std::string> line = {krasys_paths::kVeexec};
    if (flags & EXEC_STREAM)
        addOption(line, "-s", m_stream);
    for (const auto& option : m_options)
        addOption(line, "-O", option);
    if (flags & EXEC_P)
        line.emplace_back("-p");
    if (flags & EXEC_CREDENTIALS)
        addCredentials(line, credentials);
    line.push_back(std::to_string(veid()));
    // VE 0 always gets "/", whatever root was passed.
    line.push_back(veid() == 0 ? std::string("/") : root);
    // A null argv, or one that is empty, adds no command words.
    for (const char* const* word = argv; word && *word; ++word)
        line.push_back(escapedWord(*word));
    return line;
}

int VEExec::exec(int flags, const char* const* argv, const char* const* envp)
{
    if (!m_ve || !m_ve->isRunning()) {
        setErrorMessage("VE#%d is not running", veid());
        return -7;
    }
    // An empty setting names no root either.
    const char* root = m_ve->getVERoot();
    if (!root || !*root) {
        setErrorMessage("cannot read VE#%d config, parameter %s", veid(), "VE_ROOT");
        return -7;
    }
    std::vector<std::string> line = commandLine(flags, argv, root);
    // The temporary pointer vector lives until the end of this statement, and line lives past the
    // call, so the pointers stay valid while execProgram builds the child.
    return execProgram(flags, pointersTo(line).data(), envp);
}

int VEExec::doExec(void*)
{
    return -1;
}

int KRAVEExecOutputParser::parseFormatedOutput(char* line, char** fields, int count)
{
    // Every entry is cleared first, so the callers' unused fields are null even for comment lines.
    for (int i = 0; i < count; ++i)
        fields[i] = nullptr;
    if (!line || line[0] == '#' || count <= 0)
        return 0;
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    int found = 0;
    fields[found++] = line;
    // Example: "a:b:c\n" with count 2 gives "a" and "b:c" and returns 2. Each colon that is used
    // becomes a terminator.
    for (char* colon = strchr(line, ':'); colon && found < count; colon = strchr(colon + 1, ':')) {
        *colon = '\0';
        fields[found++] = colon + 1;
    }
    return found;
}

namespace {

// The runner of a run: the node's for VE 0, else one in the VE the default
// access knows; null (with the reason set) for an unknown VE.
std::unique_ptr<GenExec> runnerFor(int veid)
{
    if (veid == 0)
        return std::make_unique<HWExec>();
    // Without a default access, or for an id it does not know, this is null and the run ends with
    // -7.
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->getVE(veid) : nullptr);
    if (!ve) {
        setErrorMessage("VE#%d is not running", veid);
        return nullptr;
    }
    // VEExec takes its own copy, so freeing ve on return leaves the runner whole.
    return std::make_unique<VEExec>(ve.get(), 8192);
}

} // namespace

int veExecParse(int veid, const char* const* argv, KRAVEExecOutputParser* parser)
{
    std::unique_ptr<GenExec> runner = runnerFor(veid);
    if (!runner)
        return -7;
    int started = runner->exec(GenExec::STREAM_OUT, argv, nullptr);
    if (started != 0)
        return started;
    // Reads until gets returns null at the end of the output. A null parser just drains the lines.
    while (const char* line = runner->gets(GenExec::STREAM_OUT)) {
        int stop = parser ? parser->parseLine(line) : 0;
        if (stop != 0)
            return stop;
    }
    int status = runner->wait();
    // A negative wait result becomes 404, so it cannot be mistaken for the -7 or the start results
    // above.
    return status < 0 ? 404 : status;
}
