// The template tools' configuration text: merging a configuration into an
// old text, reading a text back, the line reader, and the merged file read
// by the real shell.
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAEzConfigMerger.h"

#include "common/HWExec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

// `std::map` keeps server keys sorted, which fixes the order in which missing server lines are
// appended.
KRAEzConfig servers(std::map<std::string, std::string> map)
{
    KRAEzConfig config;
    config.servers = std::move(map);
    return config;
}

// Merges `config` into the old text and returns the merger's rendered output.
std::string merged(const std::string& old, const KRAEzConfig& config)
{
    std::istringstream in(old);
    KRAEzConfigMerger merger;
    merger.merge(in, config);
    std::ostringstream out;
    out << merger;
    return out.str();
}

// `config` is a copy, so fields the text does not name keep their starting values.
KRAEzConfig read(const std::string& text, KRAEzConfig config = KRAEzConfig())
{
    std::istringstream in(text);
    in >> config;
    return config;
}

} // namespace

// The merge keeps comments, blank lines and unparsable lines, and replaces known keys in place. It
// drops unknown assignments, repeated keys and keys whose field is empty, appends keys absent from
// the old text, and ends the last line with a newline.
TEST(EzConfigMergerTest, MergingEdgeCases)
{
    KRAEzConfig proxyAndTwo = servers({{"b", "hb"}, {"a", "ha"}});
    proxyAndTwo.httpProxy = "p:3128";
    KRAEzConfig withUser = servers({});
    withUser.httpProxyUser = "two words";
    // "a b" cannot form a shell name, so its old line stays, while `c` is still appended.
    KRAEzConfig badType = servers({{"a b", "x"}, {"c", "y"}});
    // A line break in the server value or in the password leaves each key's old line as it was.
    KRAEzConfig newline = servers({{"base", "one\ntwo"}});
    newline.httpProxyPassword = "pw\r";
    struct Row {
        const char* name;
        std::string old;
        KRAEzConfig config;
        std::string text;
    } rows[] = {
        {"comment kept, server replaced, unknown dropped",
         "# repositories\nbase_SERVER=old\nOTHER=1\n", servers({{"base", "new"}}),
         "# repositories\nbase_SERVER=new\n"},
        {"missing keys in byte order", "", proxyAndTwo,
         "HTTP_PROXY=p:3128\na_SERVER=ha\nb_SERVER=hb\n"},
        {"an empty field drops its line", "HTTP_PROXY_USER=joe\n", servers({}), ""},
        {"second assignment of a key dropped", "x_SERVER=1\nx_SERVER=2\n", servers({{"x", "3"}}),
         "x_SERVER=3\n"},
        {"last line without newline", "# end", servers({}), "# end\n"},
        {"comment keeps leading blanks, loses trailing ones", "  # note  \t\n", servers({}),
         "  # note\n"},
        {"blank and broken lines kept", "\nnot an assignment\nA=\"open\n", servers({}),
         "\nnot an assignment\nA=\"open\n"},
        {"empty address still written", "", servers({{"a", ""}}), "a_SERVER=\n"},
        // Safe forms: values that need quoting are quoted, and what cannot be
        // written leaves the key's old lines as they were.
        {"a blank is quoted", "", withUser, "HTTP_PROXY_USER=\"two words\"\n"},
        {"a type that makes no shell name", "a b_SERVER=old\n", badType,
         "a b_SERVER=old\nc_SERVER=y\n"},
        {"line breaks keep the old lines", "base_SERVER=old\nHTTP_PROXY_PASSWORD=old\n", newline,
         "base_SERVER=old\nHTTP_PROXY_PASSWORD=old\n"},
        {"a type holding _ is written", "", servers({{"my_repo", "x"}}), "my_repo_SERVER=x\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, merged(row.old, row.config));
    }

    KRAEzConfigMerger merger;
    // A value made only of these characters is written unquoted.
    EXPECT_EQ("K=plain@%+=:,./_~-", merger.mergeParamValue("K", "plain@%+=:,./_~-"));
    // Any other value goes in double quotes, with each `$`, backtick, `"` and `\` escaped by a
    // backslash.
    EXPECT_EQ("K=\"a\\$b\\`c\\\"d\\\\e f;\"", merger.mergeParamValue("K", "a$b`c\"d\\e f;"));
}

// The text overrides only what it names. A quoted value keeps its blanks and has its escapes
// undone, while an unquoted one ends at the first blank. Server types holding `_` are skipped,
// `_SERVER` reads as an empty type, and a type already held or seen first keeps its address.
TEST(EzConfigMergerTest, ReadingEdgeCases)
{
    struct Row {
        const char* name;
        std::string text;
        std::string user;
        std::string password;
        std::map<std::string, std::string> servers;
    } rows[] = {
        {"quoted user keeps its blank",
         "HTTP_PROXY_USER=\"two words\"\n",
         "two words",
         "",
         {{"kept", "k"}}},
        {"unquoted user ends at the blank",
         "HTTP_PROXY_USER=two words\n",
         "two",
         "",
         {{"kept", "k"}}},
        {"password by the same rules", "HTTP_PROXY_PASSWORD=\"p w\"", "u0", "p w", {{"kept", "k"}}},
        {"escapes undone", "HTTP_PROXY_PASSWORD=\"a\\$b\\\"c\"\n", "u0", "a$b\"c", {{"kept", "k"}}},
        {"type holding _ not read", "my_repo_SERVER=x\n", "u0", "", {{"kept", "k"}}},
        {"first address of a type wins",
         "a_SERVER=1\na_SERVER=2\nkept_SERVER=new\n",
         "u0",
         "",
         {{"a", "1"}, {"kept", "k"}}},
        {"other lines skipped",
         "# c\nSERVER=x\nA_SERVERS=y\n_SERVER=z\n",
         "u0",
         "",
         {{"", "z"}, {"kept", "k"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAEzConfig start = servers({{"kept", "k"}});
        start.httpProxyUser = "u0";
        KRAEzConfig config = read(row.text, start);
        EXPECT_EQ(row.user, config.httpProxyUser);
        EXPECT_EQ(row.password, config.httpProxyPassword);
        EXPECT_EQ(row.servers, config.servers);
    }
}

// Each call returns the line's length without its newline, or -1 at the end. The buffer grows to
// length + 1 and is freed by the caller with `free`.
TEST(EzConfigMergerTest, LineReader)
{
    std::string longLine(1 << 20, 'x');
    std::istringstream in("ab\n\n" + longLine + "\nlast");
    char* buffer = nullptr;
    int capacity = 0;
    EXPECT_EQ(2, readStringFromStream(in, &buffer, &capacity));
    EXPECT_STREQ("ab", buffer);
    // 3 is "ab" plus the terminating zero.
    EXPECT_EQ(3, capacity);
    EXPECT_EQ(0, readStringFromStream(in, &buffer, &capacity));
    EXPECT_EQ(3, capacity); // never shrinks
    EXPECT_EQ(1 << 20, readStringFromStream(in, &buffer, &capacity));
    EXPECT_EQ((1 << 20) + 1, capacity);
    EXPECT_EQ(4, readStringFromStream(in, &buffer, &capacity));
    EXPECT_STREQ("last", buffer);
    char* before = buffer;
    // At the end of input the buffer pointer is left as it was.
    EXPECT_EQ(-1, readStringFromStream(in, &buffer, &capacity));
    EXPECT_EQ(before, buffer);
    free(buffer);

    // A 1 MiB value merges and reads back whole.
    KRAEzConfig config = read(merged("", servers({{"big", longLine}})));
    // A 1 MiB value merges into one line and is read back whole.
    EXPECT_EQ(longLine, config.servers["big"]);
}

// The merged file sourced by bash prints each value literally and runs
// nothing in it.
TEST(EzConfigMergerTest, ShellReadsValuesLiterally)
{
    kratest::TempDir dir;
    // Each value must come back from bash exactly as set, and the file `x` must never appear,
    // showing nothing in the value ran.
    const std::string values[] = {"$(touch x)", "`touch x`",          "a b",  "\"",
                                  "\\",         ";rm -rf x;touch x;", "it's", "$HOME"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        KRAEzConfig config;
        config.httpProxyPassword = value;
        config.servers["base"] = "http://repo/base";
        {
            // The inner scope closes the stream, so the file is complete before bash sources it.
            std::ofstream file(dir.file("ez.conf"));
            file << merged("# tools\n", config);
        }
        // `$1` is the directory, since the fourth argument fills `$0`. `set -a` exports each
        // assigned variable.
        std::string script = "cd \"$1\" && set -a && . ./ez.conf && "
                             "printf %s \"$HTTP_PROXY_PASSWORD\"";
        const char* argv[] = {"bash", "-c", script.c_str(), "bash", dir.path().c_str(), nullptr};
        HWExec runner;
        EXPECT_EQ(0, runner.execWithOutputError(argv, 0, 100000));
        EXPECT_EQ(value + "\n", runner.getOutput(2)); // collected as a line
        EXPECT_FALSE(access(dir.file("x").c_str(), F_OK) == 0);
        // ... and the reader gives the same text back.
        std::ifstream back(dir.file("ez.conf"));
        KRAEzConfig again;
        back >> again;
        // Reading the file back undoes the quoting and gives the same text.
        EXPECT_EQ(value, again.httpProxyPassword);
    }

    // A value with a newline keeps the old line; the file still sources.
    {
        std::ofstream file(dir.file("ez.conf"));
        KRAEzConfig config;
        // A newline cannot be written, so the old line stays and bash reads "old".
        config.httpProxyPassword = "a\ntouch x";
        file << merged("HTTP_PROXY_PASSWORD=old\n", config);
    }
    std::string script = "cd \"$1\" && . ./ez.conf && printf %s \"$HTTP_PROXY_PASSWORD\"";
    const char* argv[] = {"bash", "-c", script.c_str(), "bash", dir.path().c_str(), nullptr};
    HWExec runner;
    EXPECT_EQ(0, runner.execWithOutputError(argv, 0, 100000));
    EXPECT_EQ("old\n", runner.getOutput(2));
    EXPECT_FALSE(access(dir.file("x").c_str(), F_OK) == 0);
}
