// Runs programs inside a VE through the platform's in-VE tool (veexec), with
// the interface of the node's program runner: pipes, line reading, collected
// error text and wait status all come from GenExec. Also the exported
// veExecParse, which feeds each output line of a run to a parser, and the
// splitter of colon-separated tool output.
//
// The tool's contract, which the vector below is built for: veexec receives
// each argument as one word, takes out the backslash before every `"` and
// `\`, and runs the command without a shell. A caller that needs a shell
// inside a VE passes a fixed script and hands outside values over as its
// positional parameters, never formatted into the script.
#pragma once

#include "common/Compiler.h"

#include "common/GenExec.h"

#include <memory>
#include <string>
#include <vector>

class KRAVECore;

// User and group options of a run with flag 0x1000; the runner's owner fills
// them directly.
struct KRA_EXPORT VEExecCredentials {
    int m = -1;                      // "-m" when 0 or more
    std::string user;                // "-U" when uid is -1 and this is not empty
    int uid = -1;                    // "-u" when not -1
    std::vector<std::string> groups; // "-G" each
    std::vector<unsigned> gids;      // "-g" each
    std::string r;                   // "-r" when not empty
    std::string d;                   // "-d" when not empty
};

class KRA_EXPORT VEExec : public GenExec {
public:
    // Run flags beside GenExec's start flags.
    static const int EXEC_STREAM = 0x400;       // "-s" and the stream
    static const int EXEC_P = 0x800;            // "-p"
    static const int EXEC_CREDENTIALS = 0x1000; // the credential options

    // Keeps its own copy of the VE (none for null); size is that of each line buffer.
    VEExec(const KRAVECore* ve, int size);
    ~VEExec() override;

    using GenExec::exec;
    // -7 with the reason as the last error, nothing started, for a VE not
    // running or without a root path (or an empty one); otherwise GenExec's start result. The
    // whole vector and environment are made before the fork: the child only
    // calls exec.
    int exec(int flags, const char* const* argv, const char* const* envp) override;

    void addOptions(const char* text) { m_options.emplace_back(text ? text : ""); }
    void setStream(const char* text) { m_stream = text ? text : ""; }
    // 2147483647 without a VE.
    int veid() const;

    // The argument vector of a run (the VE's root path given), as exec starts it.
    std::vector<std::string> commandLine(int flags, const char* const* argv,
                                         const std::string& root) const;

    VEExecCredentials credentials;

protected:
    // Kept for the slot: exec starts the tool itself and never calls it.
    int doExec(void* data) override;

private:
    std::unique_ptr<KRAVECore> m_ve;
    std::string m_stream;
    std::vector<std::string> m_options;
};

// Receives each output line of veExecParse.
class KRA_EXPORT KRAVEExecOutputParser {
public:
    virtual ~KRAVEExecOutputParser() = default;
    // 0 to go on; any other value ends the run and is returned.
    virtual int parseLine(const char* line) = 0;

    // Splits a line of colon-separated output in place into at most count
    // fields (the last keeps further colons), trailing CR and LF removed;
    // every entry not filled is null. 0 for a "#" comment line, else the
    // number of fields (at least 1).
    static int parseFormatedOutput(char* line, char** fields, int count);
};

// Runs argv on the node (VE 0) or in the VE with standard output piped and
// hands each line to the parser (may be null). A start failure's result, the
// parser's non-zero value (the child is ended), 404 for a failed wait, else
// the wait status. A VE the default access does not know gives -7 with
// "VE#<id> is not running".
KRA_EXPORT int veExecParse(int veid, const char* const* argv, KRAVEExecOutputParser* parser);
