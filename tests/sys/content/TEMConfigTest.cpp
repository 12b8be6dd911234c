// Template configuration files: the reader's edge cases as one table, round
// trips of a file with every kind of section, long lines, the paths of a
// version over a node whose TEMPLATE is a temporary directory, and the
// rewrite of a stored file, which replaces it whole or leaves it as it was.
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateConfigTestSupport.h"

#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/content/TEMConfig.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

using krasystest::describe;
using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// A function body with a comment, an empty line and nested braces, and its
// closing brace.
#define POSTINSTALL_BODY     \
    "# a comment\n"          \
    "  if true; then\n"      \
    "    { echo nested; }\n" \
    "  fi\n"                 \
    "\n"                     \
    "  echo done\n"          \
    "}\n"

// A file as people write it: sections out of the written order, a name over
// two lines, a disabled package, an RPMS_FIRST value over three lines,
// function bodies with comments, empty lines and nested braces, sections
// the reader skips, and an escaped parameter value.
const char kWritten[] = "# made by hand\n"
                        "%name\n"
                        "Sample\n"
                        " template\n"
                        "\n"
                        "%description\n"
                        "One line\n"
                        "%basedir\n"
                        "  sample\n"
                        "%cached\n"
                        "no\n"
                        "%version 20061025\n"
                        "vim vi\n"
                        "#<agent>: zsh csh tcsh\n"
                        "# a comment\n"
                        "bash\n"
                        "%compatible_sets\n"
                        "redhat-el4\n"
                        "fedora-core-5\n"
                        "%required_sets\n"
                        "never-kept\n"
                        "%unknown\n"
                        "ignored line\n"
                        "%package_manager\n"
                        "PKGMAN=\"rpm\"\n"
                        "not an assignment\n"
                        "QUOTE=\"say \\\"hi\\\" \\\\ there\"\n"
                        "%actions\n"
                        "RPMS_FIRST=\"glibc \\\n"
                        " bash \\\n"
                        " coreutils\"\n"
                        "function preinstall_actions()\n"
                        "{\n"
                        "echo pre\n"
                        "}\n"
                        "function postinstall_actions()\n"
                        "{\n" POSTINSTALL_BODY;

// What construct writes for it, byte for byte.
const char kConstructed[] = "%name\n"
                            "Sample template\n"
                            "\n"
                            "%description\n"
                            "One line\n"
                            "\n"
                            "%cached\n"
                            "no\n"
                            "\n"
                            "%basedir\n"
                            "sample\n"
                            "\n"
                            "%version 20061025\n"
                            "bash\n"
                            "vim vi\n"
                            "#<agent>: zsh csh tcsh\n"
                            "\n"
                            "%compatible_sets\n"
                            "redhat-el4\n"
                            "fedora-core-5\n"
                            "\n"
                            "%package_manager\n"
                            "PKGMAN=\"rpm\"\n"
                            "QUOTE=\"say \\\"hi\\\" \\\\ there\"\n"
                            "\n"
                            "%actions\n"
                            "RPMS_FIRST=\"glibc bash coreutils \"\n"
                            "function postinstall_actions()\n"
                            "{\n" POSTINSTALL_BODY "function preinstall_actions()\n"
                            "{\n"
                            "echo pre\n"
                            "}\n";

// Writes the record through construct into a string and checks that construct answered 0, so a
// failed write fails the calling test while the text written so far is still returned for
// comparison.
std::string constructed(const TEMConfig& config)
{
    std::ostringstream text;
    EXPECT_EQ(config.construct(text), 0);
    return text.str();
}

// Each row reads one text into a fresh record and checks the return code (0 or -53 here), the
// exact last error text, and a fragment of describe() of the record. An empty fragment matches any
// record, so failing rows check only the code and the error.
TEST(TEMConfigTest, ReadsTheEdgeCasesOfTheFileForm)
{
    // A basedir and an eight-digit mark but no package line: alone it fails with an empty package
    // list, and rows append package lines or sections to it.
    const std::string minimal = "%basedir\nb\n%version 12345678\n";
    struct Case {
        const char* what;
        std::string text;
        int result;
        const char* error;    // the last error text after a failure
        const char* contains; // a part of describe() of the record
    } cases[] = {
        {"no basedir", "%version\na\n", -53, "invalid 'basedir' : ", ""},
        {"basedir with a slash", "%basedir\na/b\n%version\nx\n", -53, "invalid 'basedir' : a/b",
         ""},
        {"version without mark", "%basedir\nb\n%version\na\n", 0, "",
         "|mark=00000000|packages=a,|"},
        {"seven-digit mark", "%basedir\nb\n%version 1234567\na\n", -53,
         "invalid 'version mark' : 1234567", ""},
        {"no packages", minimal, -53, "package list is empty", ""},
        {"disabled package", minimal + "#<agent>: a b\n", 0, "", "|packages=a(off)-b,|"},
        {"disabled empty package line", minimal + "#<agent>: \n", -53, "invalid 'package' : ", ""},
        {"later line replaces", minimal + "a x\n#<agent>: a y z\n", 0, "",
         "|packages=a(off)-y-z,|"},
        {"base version", "%basedir\nb\n%base_version 00000001\na\n", 0, "",
         "|base=1|mark=00000001|"},
        {"Yes is not yes", minimal + "a\n%cached\nYes\n", 0, "", "|cached=0|"},
        {"yes", minimal + "a\n%cached\nyes\n", 0, "", "|cached=1|"},
        {"skipped sections", minimal + "a\n%required_sets\nr\n%other x\no\n%compatible_sets\nc\n",
         0, "", "|packages=a,|sets=c,|"},
        {"name lines join unseparated", minimal + "a\n%name\n one\n#<agent>: two\n", 0, "",
         "name= one#<agent>: two|"},
        {"empty line before the brace",
         minimal + "a\n%actions\nfunction postinstall_actions()\n\n{\n", -53,
         "bracket count is zero in string \"\"", ""},
        {"body cut short by the end",
         minimal + "a\n%actions\nfunction preinstall_actions()\n{\nx\n\n", 0, "", "|preinstall=x"},
        {"section line ends a body",
         minimal + "%actions\nfunction postinstall_actions()\n{\nx\n%version 00000002\na\n", 0, "",
         "|mark=00000002|packages=a,|"},
        {"RPMS_FIRST over lines",
         minimal + "a\n%actions\nRPMS_FIRST=\"x \\\n# skipped\n\ty\\\nz\"\nq\n", 0, "",
         "|first=x,y,z,|"},
        {"parameters", minimal + "a\n%package_manager\nA=1 2\nB=\"x\"\nA=\"3\"\njunk\n", 0, "",
         "|parameters=A=3,B=x,|"},
    };
    // A row whose text comes from minimal shows how one appended line changes the result, for
    // example "#<agent>: a b" giving package a switched off with b after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the error text, so a row expecting "" proves that a successful read leaves no
        // error behind rather than passing on a leftover from the row before.
        setErrorMessage("%s", "");
        // A new record per row, so packages or sections read by one row cannot show up in the
        // describe() of the next.
        TEMConfig config;
        EXPECT_EQ(config.readFromStr(c.text), c.result);
        EXPECT_STREQ(getErrorMessage(), c.error);
        // On failure the whole describe() text is printed, so the field that differs from the
        // fragment can be seen.
        EXPECT_NE(describe(config.getConfigInfo()).find(c.contains), std::string::npos)
            << describe(config.getConfigInfo());
    }
}

// From the two constants, construct writes the sections in a fixed order, each followed by an
// empty line. It joins the name lines with a blank, trims the basedir, and sorts packages by name
// (bash, vim, zsh). It drops comments, skipped sections and lines that are not assignments, joins
// RPMS_FIRST onto one line ending in a blank, and writes postinstall before preinstall.
TEST(TEMConfigTest, WritesWhatItReadsAndReadsWhatItWrites)
{
    TEMConfig first;
    // ASSERT stops the test on a failed read, since the comparisons below would only repeat that
    // failure.
    ASSERT_EQ(first.readFromStr(kWritten), 0) << getErrorMessage();
    EXPECT_EQ(constructed(first), kConstructed);

    TEMConfig second;
    // Reading the constructed text back checks that construct writes nothing the reader takes
    // differently.
    ASSERT_EQ(second.readFromStr(constructed(first)), 0) << getErrorMessage();
    // Records are compared through describe(), so equality here means every field describe()
    // prints.
    EXPECT_EQ(describe(second.getConfigInfo()), describe(first.getConfigInfo()));
    // Construct output read and written again is unchanged, so a file passes through any number of
    // read-and-write rounds without drifting.
    EXPECT_EQ(constructed(second), kConstructed);

    // A cached template has no compatible sets section.
    first.getConfigInfo().cached = 1;
    EXPECT_EQ(constructed(first).find("%compatible_sets"), std::string::npos);
}

// A line far longer than any usual buffer must come back whole, and a file that ends without a
// newline must still give its last line.
TEST(TEMConfigTest, ReadsLongLinesWholeAndALastLineWithoutNewline)
{
    std::string line = "big";
    // Each piece carries the current length, so the pieces differ and a dropped or repeated piece
    // would change the text.
    while (line.size() < 100 * 1024)
        line += " removed" + std::to_string(line.size());
    TEMConfig config;
    // "last" follows the long line with no newline after it.
    ASSERT_EQ(config.readFromStr("%basedir\nb\n%version\n" + line + "\nlast"), 0);
    const auto& packages = config.getConfigInfo().packages;
    // Two packages: one for the long line and one for "last", so the long line was neither split
    // into more lines nor merged with the next.
    ASSERT_EQ(packages.size(), 2u);
    std::string written = constructed(config);
    // The whole line reappears in the written file followed by a newline, so no part of it was cut
    // off on reading or writing.
    EXPECT_NE(written.find(line + "\n"), std::string::npos);
    EXPECT_EQ(packages.count("last"), 1u);
}

TEST(TEMConfigTest, BuildsThePathsOfAVersionInsideTemplate)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // A version's configuration lives at TEMPLATE/<name>/conf/<name>.conf.<mark>.
                  std::string conf = node.templateDir() + "/t/conf/t.conf.";
                  std::string path;
                  // A null mark stands for 00000000, and the last argument 1 selects the .xml.
                  // file in place of the .conf. file.
                  EXPECT_EQ(TEMConfig::constructConfPath("t", nullptr, path, 0), 0);
                  EXPECT_EQ(path, conf + "00000000");
                  EXPECT_EQ(TEMConfig::constructConfPath("t", "20061025", path, 1), 0);
                  EXPECT_EQ(path, node.templateDir() + "/t/conf/t.xml.20061025");

                  // The directories are made only now because constructConfPath builds paths for
                  // files that do not exist, while isExisted, read and readQlixConfig look at the
                  // files.
                  ASSERT_EQ(mkdir((node.templateDir() + "/t").c_str(), 0755), 0);
                  ASSERT_EQ(mkdir((node.templateDir() + "/t/conf").c_str(), 0755), 0);
                  EXPECT_FALSE(TEMConfig::isExisted("t", ""));
                  ASSERT_TRUE(kratest::writeFile(conf + "00000000", "%basedir\nt\n%version\np\n"));
                  ASSERT_TRUE(
                      kratest::writeFile(node.templateDir() + "/t/conf/t.xml.00000000", "<x/>"));
                  EXPECT_TRUE(TEMConfig::isExisted("t", ""));
                  TEMConfig config;
                  // read by name with a null mark opens the 00000000 file written above.
                  EXPECT_EQ(config.read("t", nullptr), 0);
                  EXPECT_EQ(config.getConfigInfo().packages.count("p"), 1u);
                  // "old" in the string shows that readQlixConfig replaces the text rather than
                  // appending to it.
                  std::string text = "old";
                  EXPECT_EQ(TEMConfig::readQlixConfig("t", "", text), 0);
                  EXPECT_EQ(text, "<x/>");
                  // -51 is the answer for a well-formed version whose file is absent, from the
                  // by-name reader and the by-path reader alike.
                  EXPECT_EQ(TEMConfig::readQlixConfig("t", "00000001", text), -51);
                  EXPECT_EQ(config.read(conf + "00000001"), -51);

                  // Names that would leave TEMPLATE, and marks that are no marks.
                  for (const char* name : {"../x", "a/b", "..", ".", ""}) {
                      // Each name is refused as -52 by path building and by read, and isExisted
                      // answers false, so no function reaches a file outside the template's own
                      // directory.
                      SCOPED_TRACE(name);
                      EXPECT_EQ(TEMConfig::constructConfPath(name, "", path, 0), -52);
                      EXPECT_EQ(config.read(name, ""), -52);
                      EXPECT_FALSE(TEMConfig::isExisted(name, ""));
                  }
                  // A mark must be exactly eight digits: seven digits, a letter or a relative path
                  // all give -52.
                  for (const char* mark : {"../../x", "1234567", "0000000a"})
                      EXPECT_EQ(TEMConfig::constructConfPath("t", mark, path, 0), -52) << mark;

                  // With no TEMPLATE directory known for the node, path building fails rather than
                  // producing a path relative to the working directory.
                  node.access.templateDir.clear();
                  EXPECT_EQ(TEMConfig::constructConfPath("t", "", path, 0), -52);
              }),
              0);
}

// The stored file of template "t", version 00000000, with its directory.
struct StoredFile {
    // Checks use EXPECT, since gtest's ASSERT macros cannot be used in a constructor.
    explicit StoredFile(const SysRoot& node)
        : directory(node.templateDir() + "/t/conf"), path(directory + "/t.conf.00000000")
    {
        EXPECT_EQ(mkdir((node.templateDir() + "/t").c_str(), 0755), 0);
        EXPECT_EQ(mkdir(directory.c_str(), 0755), 0);
        EXPECT_TRUE(kratest::writeFile(path, kStored, 0644));
    }
    // Lists every entry of the conf directory, "." and ".." included, so tests can check that a
    // rewrite leaves no extra file beside the stored one.
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        // If the directory cannot be opened the set stays empty, and any comparison with the
        // expected entries fails.
        if (DIR* listing = opendir(directory.c_str())) {
            while (dirent* entry = readdir(listing))
                names.insert(entry->d_name);
            closedir(listing);
        }
        return names;
    }

    // Stored state: cached, a base_version section without a mark, package a with x, b with y z,
    // and a package c that the edited record lacks.
    static constexpr const char* kStored = "%name\nStored\n%cached\nyes\n%basedir\nt\n"
                                           "%base_version\na x\nb y z\nc\n";
    std::string directory;
    std::string path;
};

// The record a client sends back: its own texts and flags, packages a and b.
TEMConfig edited()
{
    // Mark 00000000 and basedir t match the stored file. Package a is switched off and carries no
    // further words, and b carries q, unlike the stored lists.
    TEMConfig config;
    EXPECT_EQ(config.readFromStr("%name\nEdited\n%basedir\nt\n%version\n#<agent>: a\nb q\n"
                                 "%package_manager\nK=\"v\"\n"),
              0);
    return config;
}

TEST(TEMConfigTest, SetMergesIntoTheStoredFile)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            StoredFile stored(node);
            TEMConfig config = edited();
            // set finds the stored file from the record and rewrites it; the expected text below
            // is the whole file after the merge.
            ASSERT_EQ(config.set(), 0) << getErrorMessage();
            // The stored cached flag, base flag and removed lists; the
            // record's texts, active flags and parameters; c is dropped.
            EXPECT_EQ(kratest::readFile(stored.path), "%name\nEdited\n\n%description\n\n\n"
                                                      "%cached\nyes\n\n%basedir\nt\n\n"
                                                      "%base_version 00000000\n"
                                                      "#<agent>: a x\nb y z\n\n"
                                                      "%package_manager\nK=\"v\"\n\n"
                                                      "%actions\n");
            // The rewrite keeps the file's 0644 mode.
            struct stat info;
            ASSERT_EQ(stat(stored.path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
            // Only the stored file remains in the directory afterwards.
            EXPECT_EQ(stored.entries(), (std::set<std::string>{".", "..", "t.conf.00000000"}));
        }),
        0);
}

// Each record is refused for one reason, and after all three the stored file is byte for byte as
// written and no other entry appeared.
TEST(TEMConfigTest, SetRefusesAndLeavesTheFileAsItWas)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            StoredFile stored(node);
            TEMConfig unknown = edited();
            // A package the stored file does not list cannot be added by set: -53 with the package
            // named.
            unknown.getConfigInfo().packages.emplace("new", KRAPackage("new", 1));
            EXPECT_EQ(unknown.set(), -53);
            EXPECT_STREQ(getErrorMessage(), "invalid 'package' : new");

            TEMConfig parameter = edited();
            // A parameter name that is not a plain name is refused with -53 and named in the
            // error.
            parameter.getConfigInfo().packageManager["A;rm -rf /"] = "x";
            EXPECT_EQ(parameter.set(), -53);
            EXPECT_STREQ(getErrorMessage(), "invalid 'parameter' : A;rm -rf /");

            TEMConfig missing = edited();
            // A mark with no stored file gives -51, as for the readers above.
            missing.getConfigInfo().mark = "00000001";
            EXPECT_EQ(missing.set(), -51);

            EXPECT_EQ(kratest::readFile(stored.path), StoredFile::kStored);
            EXPECT_EQ(stored.entries(), (std::set<std::string>{".", "..", "t.conf.00000000"}));
        }),
        0);
}

// Texts the file would read back as something else (line breaks: the
// writers' table): a line started with "%" is a section line, and an action
// is written between braces, so a line of it that reads as a section or
// braces that close before its end or stay open after it change what follows.
TEST(TEMConfigTest, SetRefusesTextsThatWouldNotReadBack)
{
    // Each row sets one field to a text that would read back differently and expects -53 with an
    // error naming the field and quoting the text.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  StoredFile stored(node);
                  struct Case {
                      const char* what;
                      std::string text;
                      std::function<void(KRATemplateConfigInfo&, const std::string&)> set;
                  } cases[] = {
                      {"name", "%version 20990101",
                       [](KRATemplateConfigInfo& c, const std::string& t) { c.name = t; }},
                      {"compatible set", "%cached",
                       [](KRATemplateConfigInfo& c, const std::string& t) {
                           c.compatibleSets.push_back(KRATemplate(t.c_str(), nullptr));
                       }},
                      {"postinstall", "echo\n%cached\nyes",
                       [](KRATemplateConfigInfo& c, const std::string& t) { c.postinstall = t; }},
                      {"postinstall", "echo }",
                       [](KRATemplateConfigInfo& c, const std::string& t) { c.postinstall = t; }},
                      {"preinstall", "}\nRPMS_FIRST=\"evil\"\nfunction postinstall_actions()\n{",
                       [](KRATemplateConfigInfo& c, const std::string& t) { c.preinstall = t; }},
                      {"preinstall", "if true; then {",
                       [](KRATemplateConfigInfo& c, const std::string& t) { c.preinstall = t; }},
                  };
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.text);
                      TEMConfig config = edited();
                      // The row's setter changes one field of an otherwise valid record, so -53
                      // comes from that field alone.
                      c.set(config.getConfigInfo(), c.text);
                      EXPECT_EQ(config.set(), -53);
                      // Error form: invalid '<field>' : <text>.
                      EXPECT_EQ(getErrorMessage(),
                                "invalid '" + std::string(c.what) + "' : " + c.text);
                  }
                  // None of the refused rows changed the stored file.
                  EXPECT_EQ(kratest::readFile(stored.path), StoredFile::kStored);

                  // Balanced braces, "%" inside a line and empty lines are actions
                  // like any other.
                  TEMConfig config = edited();
                  // Braces balanced within the text, a "%" inside a line and an empty line are all
                  // accepted.
                  config.getConfigInfo().postinstall = "if true; then\n\n  { echo 100%; }\nfi";
                  ASSERT_EQ(config.set(), 0) << getErrorMessage();
                  TEMConfig again;
                  // Reading the file back by path gives the same postinstall text, so set wrote it
                  // in a form the reader takes whole.
                  ASSERT_EQ(again.read(stored.path), 0);
                  EXPECT_EQ(again.getConfigInfo().postinstall, config.getConfigInfo().postinstall);
              }),
              0);
}

TEST(TEMConfigTest, SetThatCannotWriteLeavesTheFileAsItWas)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            StoredFile stored(node);
            // Root writes through mode bits: a read-only bind mount in a
            // private mount namespace refuses it too.
            if (geteuid() == 0) {
                ASSERT_EQ(unshare(CLONE_NEWNS), 0);
                ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
                ASSERT_EQ(mount(stored.directory.c_str(), stored.directory.c_str(), nullptr,
                                MS_BIND, nullptr),
                          0);
                ASSERT_EQ(mount(nullptr, stored.directory.c_str(), nullptr,
                                MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                          0);
            } else {
                // Without root, removing write permission from the directory is enough for set to
                // fail.
                ASSERT_EQ(chmod(stored.directory.c_str(), 0555), 0);
            }
            TEMConfig config = edited();
            // -54 is the answer when writing fails, with an error text beginning "system error :
            // ".
            EXPECT_EQ(config.set(), -54);
            EXPECT_EQ(std::string(getErrorMessage()).rfind("system error : ", 0), 0u)
                << getErrorMessage();
            EXPECT_EQ(kratest::readFile(stored.path), StoredFile::kStored);
            EXPECT_EQ(stored.entries(), (std::set<std::string>{".", "..", "t.conf.00000000"}));
            // Detaches the read-only mount so later tests in this process see the directory
            // writable.
            if (geteuid() == 0)
                umount2(stored.directory.c_str(), MNT_DETACH);
        }),
        0);
}

// strip_right_spaces removes only trailing blanks, newlines and tabs: a '\r' ends the stripping,
// and a text of only those characters becomes empty.
TEST(TEMConfigTest, StripsOnlyBlanksNewlinesAndTabs)
{
    std::string text = "a \r\t\n \t\n";
    TEMConfig::strip_right_spaces(text);
    EXPECT_EQ(text, "a \r");
    text = " \n";
    TEMConfig::strip_right_spaces(text);
    EXPECT_EQ(text, "");
}

} // namespace
