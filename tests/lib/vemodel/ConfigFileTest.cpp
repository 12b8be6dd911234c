/*
 * Tests reading and rewriting shell-style configuration files through the direct packers. readInto
 * parses text into a packer, and rewrite serializes the packer over the previous file text,
 * keeping the lines the packer does not own. Table-driven tests cover the raw, node and VE
 * packers: quoting, escaping, repeated keys, agent comment lines, lists, rates and QoS keys from a
 * small test vocabulary. Further tests cover token splitting, round trips of realistic files,
 * concurrent packers, entry replacement, and whether bash, sourcing a written file, reads each
 * value literally.
 */
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAGetTokenString.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace voctest;

namespace {

using RawPacker = KRADirectKRARawConfigPacker<KRARawConfig>;

// The vocabulary of the VE files: NUMPROC (complexity 1) and KMEMSIZE (2).
const KRAVOC* qosVocabulary()
{
    // The vocabulary is built once, in a function-local static whose initialisation C++ runs only
    // once even across threads.
    static Ref<KRAVOCLocal> voc = [] {
        Ref<KRAVOCLocal> v = vocabularyOf(vocabularyText(
            category("qos") + parameter("vocversion", "<data>conffile-tests</data>") +
            parameter("NUMPROC", "<category>qos</category>") +
            parameter("KMEMSIZE", "<category>qos</category><complex>2</complex>")));
        // initIndexMap runs before the vocabulary is handed to any packer.
        KRAQOSList::initIndexMap(*v);
        return v;
    }();
    return voc.get();
}

// Reads text into packer; the entry's offset.
int readInto(KRADirectConfigPacker& packer, const std::string& text)
{
    KRAConfigEntry entry;
    std::istringstream in(text);
    // A failed parse is flagged by EXPECT_EQ, not by the return value; the offset is returned
    // either way.
    EXPECT_EQ(KRAVEDirect::parseConfigFromStream(entry, packer, in), 0);
    return entry.offset;
}

// The file packer writes over old; "<failed>" when the write fails.
std::string rewrite(KRADirectConfigPacker& packer, const std::string& old)
{
    // The stream must be open both ways. previous is the old file text from which lines the packer
    // does not own are copied.
    std::stringstream out(std::ios::in | std::ios::out);
    std::istringstream previous(old);
    if (KRAVEDirect::serializeConfigToStream(packer, out, &previous, false) != 0)
        return "<failed>";
    return out.str();
}

std::string valueOf(const KRADirectConfigPacker& packer, const char* name)
{
    std::string value;
    return packer.getParameter(name, value) == 0 ? value : "<none>";
}

TEST(ConfigFile, ReaderTakesTheShellForms)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    RawPacker packer(bufs.get());
    // A double-quoted value keeps its spaces. An unquoted one ends at the first blank, so KEY2
    // gives c. Single quotes stay as literal characters, and a backslash escapes a quote. An
    // unclosed quote, a comment or a line without '=' yields no key, and an escaped backslash
    // before the closing quote ends KEY7.
    readInto(packer, "KEY1=\"a b\"\n"
                     "KEY2=c d\n"
                     "KEY3 = 'x'\n"
                     "KEY4=\"a\\\"b\"\n"
                     "KEY5=\"never closed\n"
                     "# KEY6=remark\n"
                     "no assignment\n"
                     "KEY7=\"tail\\\\\"\n");
    EXPECT_EQ(valueOf(packer, "KEY1"), "a b");
    EXPECT_EQ(valueOf(packer, "KEY2"), "c");
    EXPECT_EQ(valueOf(packer, "KEY3"), "'x'");
    EXPECT_EQ(valueOf(packer, "KEY4"), "a\"b");
    EXPECT_EQ(valueOf(packer, "KEY5"), "<none>");
    EXPECT_EQ(valueOf(packer, "KEY6"), "<none>");
    EXPECT_EQ(valueOf(packer, "KEY7"), "tail\\");
    // The five keys read are KEY1, KEY2, KEY3, KEY4 and KEY7.
    EXPECT_EQ(packer.rawKeys.size(), 5u);
}

// A row: the previous file, what the raw packer is given, the file written.
struct RewriteCase {
    const char* name;
    const char* old;
    std::vector<std::pair<const char*, const char*>> values;
    const char* expected;
};

TEST(ConfigFile, RewriteKeepsWhatTheAgentDoesNotOwn)
{
    // Each row names the case, gives the old file and the values set on a fresh raw packer, and
    // shows the expected output. A repeated name gets the new value on every line, and an empty
    // value drops the line. A line with an unclosed quote is copied and the key appended anew.
    // Values left unchanged keep their $ references, changed ones are escaped, and $VEID and
    // ${VEID} survive while $VEIDX is escaped. Names the shell cannot take are not appended.
    const RewriteCase cases[] = {
        {"text around a quoted value",
         "  HOSTNAME=\"old\"   # remark\n",
         {{"HOSTNAME", "new"}},
         "  HOSTNAME=\"new\"   # remark\n"},
        {"text after an unquoted value", "KEY=old word\n", {{"KEY", "new"}}, "KEY=\"new\" word\n"},
        {"a repeated name twice",
         "KEY=\"a\"\nX=1\nKEY=\"b\"\n",
         {{"KEY", "z"}},
         "KEY=\"z\"\nX=1\nKEY=\"z\"\n"},
        {"an empty value drops the line", "A=1\nKEY=\"v\"\nB=2\n", {{"KEY", ""}}, "A=1\nB=2\n"},
        {"an unclosed quote is copied",
         "KEY=\"open\nOTHER=1\n",
         {{"KEY", "v"}},
         "KEY=\"open\nOTHER=1\nKEY=\"v\"\n"},
        {"unknown lines stay, new names append",
         "# remark\n\nplain text\n",
         {{"NEW", "1"}},
         "# remark\n\nplain text\nNEW=\"1\"\n"},
        {"old agent comments go", "#<agent>: old\nA=1\n", {}, "A=1\n"},
        {"unchanged reference keeps its meaning",
         "LOCKDIR=\"$PFX/lock\"\n",
         {{"LOCKDIR", "$PFX/lock"}},
         "LOCKDIR=\"$PFX/lock\"\n"},
        {"unchanged unquoted value is quoted",
         "LOCKDIR=/kr/lock\n",
         {{"LOCKDIR", "/kr/lock"}},
         "LOCKDIR=\"/kr/lock\"\n"},
        {"changed value is escaped",
         "K=\"$A\"\n",
         {{"K", "$B `x` \"q\" \\"}},
         "K=\"\\$B \\`x\\` \\\"q\\\" \\\\\"\n"},
        {"placeholders stay",
         "",
         {{"VE_ROOT", "/kr/root/$VEID"}, {"P", "${VEID}/$VEIDX"}},
         "VE_ROOT=\"/kr/root/$VEID\"\nP=\"${VEID}/\\$VEIDX\"\n"},
        {"names the shell cannot take are not appended",
         "",
         {{"bad-name", "1"}, {"ok_1", "2"}},
         "ok_1=\"2\"\n"},
        {"unquoted escapes keep their meaning in quotes",
         "K=a\\$b\nT=ab\\ c\n",
         {{"K", "a$b"}, {"T", "ab"}},
         "K=\"a\\$b\"\nT=\"ab\" c\n"},
        {"a CRLF line keeps its carriage return",
         "A=same\r\nB=old\r\n",
         {{"A", "same"}, {"B", "new"}},
         "A=\"same\"\r\nB=\"new\"\r\n"},
        {"a line of 20000 characters and ten more", nullptr, {}, nullptr},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A null old marks the long-line row. Its old text is 20000 x characters and a newline,
        // followed by ten assignments L0 to L9, and the expected output is that same text.
        std::string old = c.old == nullptr ? std::string(20000, 'x') + "\n" : c.old;
        std::string expected = c.expected == nullptr ? old : c.expected;
        if (c.old == nullptr) {
            for (int i = 0; i < 10; ++i)
                old += "L" + std::to_string(i) + "=\"" + std::to_string(i) + "\"\n";
            expected = old;
        }
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        RawPacker packer(bufs.get());
        for (const auto& value : c.values)
            ASSERT_EQ(packer.setParameter(value.first, value.second), 0);
        // Only the long-line row reads the old file first, so its ten keys are owned and must be
        // written back unchanged past the long line. The other rows own only the values they set.
        if (c.old == nullptr)
            readInto(packer, old);
        EXPECT_EQ(rewrite(packer, old), expected);
    }
}

TEST(ConfigFile, AgentCommentLines)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRADirectVEConfigPacker packer(bufs.get(), qosVocabulary());
    // The trailing newline gives a second, empty agent line. The old agent line is dropped, and
    // VE_TYPE is appended because the VE packer writes a type even when none was set.
    ASSERT_EQ(packer.setKRAComment("abc\n"), 0);
    EXPECT_EQ(rewrite(packer, "#<agent>: old\nHOSTNAME=\"h\"\n"),
              "#<agent>: abc\n#<agent>: \nHOSTNAME=\"h\"\nVE_TYPE=\"regular\"\n");

    // Several lines read back joined by newlines.
    KRADirectVEConfigPacker reader(bufs.get(), qosVocabulary());
    // Consecutive agent lines are joined by newlines into one comment.
    readInto(reader, "#<agent>: first line\n#<agent>: second line\nHOSTNAME=h\n");
    EXPECT_STREQ(reader.getComment(), "first line\nsecond line");
    std::string text;
    ASSERT_EQ(reader.getKRAComment(text), 0);
    KRADirectVEConfigPacker again(bufs.get(), qosVocabulary());
    // Writing that comment out and reading it back yields the same two lines.
    readInto(again, rewrite(reader, ""));
    EXPECT_STREQ(again.getComment(), "first line\nsecond line");
}

TEST(ConfigFile, TokensAndInterfaceRates)
{
    // Runs of the delimiter are skipped. Once the words run out, get returns -1 and the tokenizer
    // reports itself invalid.
    KRAGetTokenString words("   one   two  ", " ");
    std::string token;
    ASSERT_EQ(words.get(token), 0);
    EXPECT_EQ(token, "one");
    ASSERT_EQ(words.get(token), 0);
    EXPECT_EQ(token, "two");
    EXPECT_EQ(words.get(token), -1);
    EXPECT_FALSE(words.isValid());
    KRAGetTokenString empty("", " ");
    EXPECT_EQ(empty.get(token), -1);

    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    RawPacker packer(bufs.get());
    KRAComplexOffsetArray<KRAInterfaceRate> rates(bufs.get());
    std::string text;
    // No rate list has been set, so reading one fails.
    EXPECT_EQ(packer.getInterfaceRateList(rates, text), -1);
    // In "eth0::2:50" the empty field is skipped, giving eth0:2:50. Items are written joined by a
    // blank, with a blank at the end.
    ASSERT_EQ(packer.setInterfaceRateList("eth0:1:100 eth0::2:50", rates), 0);
    ASSERT_EQ(packer.getInterfaceRateList(rates, text), 0);
    EXPECT_EQ(text, "eth0:1:100 eth0:2:50 ");
    KRAComplexOffsetArray<KRAInterfaceRate> back(bufs.get());
    ASSERT_EQ(packer.setInterfaceRateList(text.c_str(), back), 0);
    EXPECT_TRUE(back == rates);
    // A malformed item leaves the list as it was.
    EXPECT_EQ(packer.setInterfaceRateList("eth1:3:7 eth1:3", back), -1);
    EXPECT_TRUE(back == rates);
    // Numbers saturate to the 32-bit range.
    ASSERT_EQ(packer.setInterfaceRateList("e:99999999999:-99999999999", back), 0);
    EXPECT_EQ((*back.begin()).getClass(), INT32_MAX);
    EXPECT_EQ((*back.begin()).getRate(), INT32_MIN);
    // Leading blanks and a plus sign are skipped and reading stops at the first non-digit. Text
    // with no digits gives 0.
    EXPECT_EQ(KRADirectConfigPacker::saturatingAtoi("  +42abc"), 42);
    EXPECT_EQ(KRADirectConfigPacker::saturatingAtoi("x"), 0);
}

// Node keys: a row gives the file, the edits after reading, the rewrite.
struct NodeCase {
    const char* name;
    const char* file;
    std::function<void(KRADirectKRConfigPacker&)> edit;
    const char* expected;
};

TEST(ConfigFile, NodeKeys)
{
    // Each row reads the file into a node packer, runs the optional edit and rewrites over the
    // same file. A known key repeated is written with its last value on every line. RATE is
    // normalised to single blanks with a trailing one, and agent comment lines are dropped. Keys
    // the node packer does not know are not appended when given only through setParameter.
    const NodeCase cases[] = {
        {"unquoted path comes back quoted", "LOCKDIR=/kr/lock\n", nullptr,
         "LOCKDIR=\"/kr/lock\"\n"},
        {"a known key twice: the slot holds the last", "LOCKDIR=a\nLOCKDIR=b\n",
         [](KRADirectKRConfigPacker& p) {
             EXPECT_STREQ(p.getLockDir(), "b");
             EXPECT_EQ(p.rawKeys.size(), 2u);
         },
         "LOCKDIR=\"b\"\nLOCKDIR=\"b\"\n"},
        // Changed from the first raw value: the shell's last assignment wins.
        {"an unknown key twice: the last raw value", "FOO=a\nFOO=b\n",
         [](KRADirectKRConfigPacker& p) {
             std::string first;
             ASSERT_EQ(p.getRawValue("FOO", first), 0);
             EXPECT_EQ(first, "a");
         },
         "FOO=\"b\"\nFOO=\"b\"\n"},
        {"a typed value set after reading wins", "LOCKDIR=/old\n",
         [](KRADirectKRConfigPacker& p) { p.setLockDir("/new"); }, "LOCKDIR=\"/new\"\n"},
        // Changed: a malformed RATE leaves the list unset, so the line is
        // written back from its raw pair as it was read.
        {"a malformed RATE stays as read", "RATE=\"eth0:1:100 eth1:2\"\n",
         [](KRADirectKRConfigPacker& p) { EXPECT_EQ(p.rates.size(), 0u); },
         "RATE=\"eth0:1:100 eth1:2\"\n"},
        {"RATE rewritten from its list", "RATE=\"eth0:1:100  eth1:2:5\"\n", nullptr,
         "RATE=\"eth0:1:100 eth1:2:5 \"\n"},
        {"empty stored bandwidths append nothing", "",
         [](KRADirectKRConfigPacker& p) { p.bandwidths.clear(); }, ""},
        {"one bandwidth is appended", "",
         [](KRADirectKRConfigPacker& p) { p.setIFaceList("eth0:100000"); },
         "BANDWIDTH=\"eth0:100000 \"\n"},
        {"unknown keys given alone are not appended", "",
         [](KRADirectKRConfigPacker& p) { p.setParameter("FOO", "1"); }, ""},
        {"agent comments are removed", "#<agent>: x\nNBH=1\n", nullptr, "NBH=\"1\"\n"},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        KRADirectKRConfigPacker packer(bufs.get());
        readInto(packer, c.file);
        // The edit runs after reading, so it sees the parsed values and may override them before
        // the rewrite.
        if (c.edit)
            c.edit(packer);
        EXPECT_EQ(rewrite(packer, c.file), c.expected);
    }

    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRADirectKRConfigPacker packer(bufs.get());
    // EXTRA is set but must not appear: iteration lists the 24 names the node packer knows, not
    // raw extras.
    packer.setParameter("EXTRA", "1");
    std::set<std::string> names;
    for (auto it = packer.begin(); it != packer.end(); ++it)
        names.insert(*it);
    EXPECT_EQ(names.size(), 24u);
    EXPECT_EQ(names.count("EXTRA"), 0u);
    std::string comment;
    // The node packer keeps no agent comment, so asking for one fails.
    EXPECT_EQ(packer.getKRAComment(comment), -1);
}

TEST(ConfigFile, RawPackerListsEachNameOnceAndEnds)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    RawPacker packer(bufs.get());
    // An empty packer has no first parameter.
    EXPECT_EQ(packer.getFirstParameter(), nullptr);
    for (const char* name : {"A", "B", "A", "C", "B"})
        packer.setParameter(name, "v");
    std::vector<std::string> names;
    // The size cap ends the loop even if the iterator never reaches end, so a looping iterator
    // fails the test instead of hanging it.
    for (auto it = packer.begin(); it != packer.end() && names.size() < 10; ++it)
        names.push_back(*it);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    // An equal string that is not the packer's own stored name gives null.
    EXPECT_EQ(packer.getNextParameter("A"), nullptr); // not one of the pairs' own texts
}

// VE keys: a row gives the file, an edit, and the rewrite over the file.
struct VECase {
    const char* name;
    const char* file;
    std::function<void(KRADirectVEConfigPacker&)> check;
    const char* expected;
};

TEST(ConfigFile, VEKeys)
{
    // VE rows. shared:101 reads as type 2 with parameter 101, and regular has parameter -1. An
    // unknown type reads as 0 and its line is kept verbatim. With no VE_TYPE line, regular is
    // appended at the end. An OS template removed through the base class drops its line. Address
    // and name server lists come back single-spaced with a trailing blank, and an empty list drops
    // its line. A complexity-2 QoS key needs two numbers. A lower-case QoS key is matched and
    // rewritten in place.
    const VECase cases[] = {
        {"typed VE_TYPE", "VE_TYPE=shared:101\n",
         [](KRADirectVEConfigPacker& p) {
             EXPECT_EQ(p.getType().getType(), 2);
             EXPECT_EQ(p.getType().getParameter(), 101);
         },
         "VE_TYPE=\"shared:101\"\n"},
        {"regular VE_TYPE", "VE_TYPE=regular\n",
         [](KRADirectVEConfigPacker& p) { EXPECT_EQ(p.getType().getParameter(), -1); },
         "VE_TYPE=\"regular\"\n"},
        {"unknown VE_TYPE keeps its line", "VE_TYPE=xyz\n",
         [](KRADirectVEConfigPacker& p) { EXPECT_EQ(p.getType().getType(), 0); }, "VE_TYPE=xyz\n"},
        {"no VE_TYPE appends regular", "", nullptr, "VE_TYPE=\"regular\"\n"},
        {"OS template with a version", "OSTEMPLATE=gentoo/7\n", nullptr,
         "OSTEMPLATE=\"gentoo/7\"\nVE_TYPE=\"regular\"\n"},
        {"OS template alone", "OSTEMPLATE=gentoo\n", nullptr,
         "OSTEMPLATE=\"gentoo\"\nVE_TYPE=\"regular\"\n"},
        {"no OS template drops the line", "OSTEMPLATE=gentoo\n",
         [](KRADirectVEConfigPacker& p) { p.KRAVEConfig::setOSTemplate(KRATemplate()); },
         "VE_TYPE=\"regular\"\n"},
        {"distribution split at a digit", "DISTRIBUTION=fedora-core-4\n",
         [](KRADirectVEConfigPacker& p) {
             EXPECT_STREQ(p.KRAVEConfig::getDistribution().name, "fedora-core");
         },
         "DISTRIBUTION=\"fedora-core-4\"\nVE_TYPE=\"regular\"\n"},
        {"distribution without a version", "DISTRIBUTION=debian-sarge\n", nullptr,
         "DISTRIBUTION=\"debian-sarge\"\nVE_TYPE=\"regular\"\n"},
        {"addresses", "IP_ADDRESS=\"10.0.0.1    10.0.0.2\"\n", nullptr,
         "IP_ADDRESS=\"10.0.0.1 10.0.0.2 \"\nVE_TYPE=\"regular\"\n"},
        {"name servers with tabs", "NAMESERVER=\" \t1.1.1.1  \t 8.8.8.8 \"\n", nullptr,
         "NAMESERVER=\"1.1.1.1 8.8.8.8 \"\nVE_TYPE=\"regular\"\n"},
        {"an item that writes as nothing leaves no blank", "TEMPLATES=\"www/5 / sqldb\"\n", nullptr,
         "TEMPLATES=\"www/5 sqldb \"\nVE_TYPE=\"regular\"\n"},
        {"an empty list drops its line", "NAMESERVER=\"\"\n", nullptr, "VE_TYPE=\"regular\"\n"},
        {"QoS of complexity 2", "KMEMSIZE=\"100:200\"\n",
         [](KRADirectVEConfigPacker& p) { EXPECT_EQ(p.qos.find("kmemsize")->getBarrier(), 100); },
         "KMEMSIZE=\"100:200\"\nVE_TYPE=\"regular\"\n"},
        {"QoS of complexity 1", "NUMPROC=100\n",
         [](KRADirectVEConfigPacker& p) { EXPECT_EQ(p.qos.find("numproc")->getBarrier(), 100); },
         "NUMPROC=\"100\"\nVE_TYPE=\"regular\"\n"},
        {"QoS of complexity 2 with one number is refused", "KMEMSIZE=100\n",
         [](KRADirectVEConfigPacker& p) { EXPECT_EQ(p.qos.size(), 0u); },
         "KMEMSIZE=100\nVE_TYPE=\"regular\"\n"},
        // Changed: the lower-case line is rewritten and not appended again.
        {"QoS key in lower case", "numproc=5\n", nullptr, "numproc=\"5\"\nVE_TYPE=\"regular\"\n"},
        {"an unknown key is not held", "FOO=bar\n", nullptr, "FOO=bar\nVE_TYPE=\"regular\"\n"},
        {"no node default inside the packer", "", nullptr, "VE_TYPE=\"regular\"\n"},
        // Changed: a malformed RATE keeps the list and its old line.
        {"a malformed RATE keeps its line", "RATE=\"eth0:1\"\n", nullptr,
         "RATE=\"eth0:1\"\nVE_TYPE=\"regular\"\n"},
    };
    for (const VECase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        KRADirectVEConfigPacker packer(bufs.get(), qosVocabulary());
        readInto(packer, c.file);
        if (c.check)
            c.check(packer);
        EXPECT_EQ(rewrite(packer, c.file), c.expected);
    }

    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRADirectVEConfigPacker packer(bufs.get(), qosVocabulary());
    // The 27 fixed names come first, and the two QoS keys read from the file follow, KMEMSIZE
    // before NUMPROC.
    readInto(packer, "KMEMSIZE=1:2\nNUMPROC=3\n");
    std::vector<std::string> names;
    for (auto it = packer.begin(); it != packer.end(); ++it)
        names.push_back(*it);
    ASSERT_EQ(names.size(), 29u);
    EXPECT_EQ(names[27], "KMEMSIZE");
    EXPECT_EQ(names[28], "NUMPROC");
}

// Packers of both kinds built and used on two threads at once share their
// key tables without a race (ThreadSanitizer sees one otherwise).
TEST(ConfigFile, PackersOnTwoThreadsShareTheKeyTables)
{
    // Each round builds one packer of each kind on a fresh buffer set and reads one key back.
    auto useBoth = [](int) {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        KRADirectKRConfigPacker node(bufs.get());
        readInto(node, "LOCKDIR=/kr/lock\n");
        EXPECT_EQ(valueOf(node, "LOCKDIR"), "/kr/lock");
        KRADirectVEConfigPacker ve(bufs.get(), qosVocabulary());
        readInto(ve, "HOSTNAME=h\n");
        EXPECT_EQ(valueOf(ve, "HOSTNAME"), "h");
    };
    // Building the vocabulary here keeps its first construction out of the race, so only the
    // packers' shared key tables are raced.
    qosVocabulary(); // built once, before the threads
    kratest::raceInTwoThreads(20, useBoth, useBoth);
}

TEST(ConfigFile, NodeDefaultsStayOutOfTheVEFile)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    // An offset of -1 builds a node config that is not in storage. The VE config built over it
    // takes ONBOOT from the node.
    KRAKRConfig node(bufs.get(), -1);
    node.setOnBoot("yes");
    KRAVEConfig ve(&node, bufs.get(), -1);
    ve.setHostname("h");
    EXPECT_STREQ(ve.getOnBoot(), "yes");
    // Conversion writes only the VE's own keys, so the inherited ONBOOT is absent. The next check
    // shows the conversion left the inheritance intact.
    EXPECT_EQ(KRAVEDirect::convertConfigToRaw(ve), "HOSTNAME=\"h\"\nVE_TYPE=\"regular\"\n");
    EXPECT_STREQ(ve.getOnBoot(), "yes");
}

// Realistic files read and rewritten unchanged.
const char kNodeFile[] = "## Global parameters\n"
                         "SITE_MARK=yes\n"
                         "LOCKDIR=/kr/lock\n"
                         "\tVE_ROOT=\"/kr/root/$VEID\"\n"
                         "VE_PRIVATE=\"/kr/private/$VEID\"   # per VE\n"
                         "RATE=\"eth0:1:8000 eth0:2:4000 \"\n"
                         "BANDWIDTH=\"eth0:100000 \"\n"
                         "CUSTOM=one\n"
                         "CUSTOM=two\n"
                         "#<agent>: stale\n"
                         "IPTABLES=\"ipt_REJECT ipt_tos\"\n";
// Unquoted values come back quoted, and both CUSTOM lines take the last value. The stale agent
// line is dropped and the IPTABLES list gains a trailing blank. The leading tab and the trailing
// remark are kept.
const char kNodeGolden[] = "## Global parameters\n"
                           "SITE_MARK=\"yes\"\n"
                           "LOCKDIR=\"/kr/lock\"\n"
                           "\tVE_ROOT=\"/kr/root/$VEID\"\n"
                           "VE_PRIVATE=\"/kr/private/$VEID\"   # per VE\n"
                           "RATE=\"eth0:1:8000 eth0:2:4000 \"\n"
                           "BANDWIDTH=\"eth0:100000 \"\n"
                           "CUSTOM=\"two\"\n"
                           "CUSTOM=\"two\"\n"
                           "IPTABLES=\"ipt_REJECT ipt_tos \"\n";
const char kVEFile[] = "#<agent>: web server\n"
                       "ONBOOT=\"yes\"\n"
                       "HOSTNAME=\"ve101.example\"\t# host\n"
                       "IP_ADDRESS=\"10.0.0.1 10.0.0.2\"\n"
                       "numproc=\"240\"\n"
                       "KMEMSIZE=\"11055923:11377049\"\n"
                       "UNKNOWN=keep me\n"
                       "VE_TYPE=regular\n"
                       "OSTEMPLATE=\"gentoo/7\"\n";
// The only changes from kVEFile are the trailing blank in IP_ADDRESS and the quoted VE_TYPE. The
// lower-case numproc and the unknown key stay as written, and the agent line is written back as
// the packer's comment.
const char kVEGolden[] = "#<agent>: web server\n"
                         "ONBOOT=\"yes\"\n"
                         "HOSTNAME=\"ve101.example\"\t# host\n"
                         "IP_ADDRESS=\"10.0.0.1 10.0.0.2 \"\n"
                         "numproc=\"240\"\n"
                         "KMEMSIZE=\"11055923:11377049\"\n"
                         "UNKNOWN=keep me\n"
                         "VE_TYPE=\"regular\"\n"
                         "OSTEMPLATE=\"gentoo/7\"\n";

TEST(ConfigFile, RealisticFilesRoundTrip)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRADirectKRConfigPacker node(bufs.get());
    readInto(node, kNodeFile);
    EXPECT_EQ(rewrite(node, kNodeFile), kNodeGolden);
    // Reading and rewriting the golden text must give it back unchanged.
    KRADirectKRConfigPacker nodeAgain(bufs.get());
    readInto(nodeAgain, kNodeGolden);
    EXPECT_EQ(rewrite(nodeAgain, kNodeGolden), kNodeGolden);

    KRADirectVEConfigPacker ve(bufs.get(), qosVocabulary());
    readInto(ve, kVEFile);
    EXPECT_EQ(rewrite(ve, kVEFile), kVEGolden);

    // Converting from raw text to a config and back must settle after one pass; the second
    // conversion has to match the first.
    std::unique_ptr<KRAVEConfig> converted(
        KRAVEDirect::convertConfigFromRaw(kVEFile, qosVocabulary()));
    ASSERT_NE(converted, nullptr);
    std::string text = KRAVEDirect::convertConfigToRaw(*converted);
    std::unique_ptr<KRAVEConfig> back(KRAVEDirect::convertConfigFromRaw(text, qosVocabulary()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KRAVEDirect::convertConfigToRaw(*back), text);
    EXPECT_STREQ(back->getHostname(), "ve101.example");
    EXPECT_STREQ(back->getComment(), "web server");
    // Both numproc and KMEMSIZE are recognised as QoS keys.
    EXPECT_EQ(back->qos.size(), 2u);
}

TEST(ConfigFile, ReadReplacesTheEntryOnlyWhenStored)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAConfigEntry entry;
    // A null vocabulary is enough here because the file holds no QoS keys.
    KRADirectVEConfigPacker first(bufs.get(), nullptr);
    std::istringstream in("HOSTNAME=a\n");
    ASSERT_EQ(KRAVEDirect::parseConfigFromStream(entry, first, in), 0);
    // The first parse stores the config and sets the counter to 1.
    EXPECT_EQ(entry.mtime.counter, 1);
    int offset = entry.offset;
    KRADirectVEConfigPacker second(bufs.get(), nullptr);
    std::istringstream again("HOSTNAME=b\n");
    ASSERT_EQ(KRAVEDirect::parseConfigFromStream(entry, second, again), 0);
    // The second parse into the same entry stores a new record at another offset and raises the
    // counter to 2; the new offset holds hostname b.
    EXPECT_NE(entry.offset, offset);
    EXPECT_EQ(entry.mtime.counter, 2);
    EXPECT_STREQ(KRAVEConfig(nullptr, bufs.get(), entry.offset).getHostname(), "b");
}

// Runs bash over the file in dir and prints each key's value on a line.
std::vector<std::string> sourced(const std::string& dir, const std::vector<std::string>& keys,
                                 const std::string& prelude = "")
{
    // The directory arrives as $1 instead of being pasted into the script. set -a exports
    // everything the sourced file assigns. printf then prints each key's value on its own line.
    std::string script = "cd \"$1\" && " + prelude + "set -a && . ./file && printf '%s\\n'";
    for (const std::string& key : keys)
        script += " \"$" + key + "\"";
    const char* argv[] = {"bash", "-c", script.c_str(), "bash", dir.c_str(), nullptr};
    HWExec runner;
    std::vector<std::string> lines;
    // If bash cannot be started, the list comes back empty and the caller's size check fails.
    if (runner.exec(GenExec::STREAM_OUT, argv, nullptr) != 0)
        return lines;
    while (const char* line = runner.gets(GenExec::STREAM_OUT))
        lines.push_back(line);
    runner.wait();
    return lines;
}

TEST(ConfigFile, ShellReadsValuesLiterally)
{
    kratest::TempDir dir;
    // The first five values hold command substitutions, backquotes, quotes, backslashes and $HOME,
    // and must come back literally. VE_ROOT and LOCKDIR carry references that are meant to expand.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"A", "$(touch pwned)"},  {"B", "`touch pwned2`"}, {"C", "\";rm -rf x;\""},
        {"D", "back\\slash\\"},   {"E", "$HOME"},          {"VE_ROOT", "/ve/root/$VEID"},
        {"LOCKDIR", "$PFX/lock"},
    };
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    RawPacker packer(bufs.get());
    for (const auto& value : values)
        ASSERT_EQ(packer.setParameter(value.first.c_str(), value.second.c_str()), 0);
    // LOCKDIR matches the old file, so its $PFX reference is written unescaped; $VEID in VE_ROOT
    // is a placeholder that is likewise kept.
    std::string old = "LOCKDIR=\"$PFX/lock\"\n";
    std::string text = rewrite(packer, old);
    {
        std::ofstream file(dir.file("file"));
        file << text;
    }
    std::vector<std::string> keys;
    for (const auto& value : values)
        keys.push_back(value.first);
    // The prelude sets PFX and VEID, so the last two values should expand to /ve/root/101 and
    // /pfx/lock.
    std::vector<std::string> printed = sourced(dir.path(), keys, "PFX=/pfx; VEID=101; ");
    ASSERT_EQ(printed.size(), values.size()) << text;
    // Only the first five values are compared literally; the last two are checked expanded below.
    for (size_t i = 0; i + 2 < values.size(); ++i)
        EXPECT_EQ(printed[i], values[i].second) << text;
    EXPECT_EQ(printed[5], "/ve/root/101");
    EXPECT_EQ(printed[6], "/pfx/lock");
    struct stat st;
    // Neither file may exist, so neither embedded touch ran.
    EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);
    EXPECT_NE(stat(dir.file("pwned2").c_str(), &st), 0);

    // A line break is refused and nothing is written past the refusal.
    RawPacker broken(bufs.get());
    broken.setParameter("OK", "1");
    broken.setParameter("BAD", "a\nrm -rf x");
    // The message is reset first, so the check below sees only what the failed rewrite set.
    setErrorMessage("none");
    // A newline in any value makes the whole rewrite fail, and the error message names the key.
    EXPECT_EQ(rewrite(broken, ""), "<failed>");
    EXPECT_NE(std::string(getErrorMessage()).find("BAD"), std::string::npos);
    RawPacker carriage(bufs.get());
    // A carriage return is refused the same way, even with an old file to write over.
    carriage.setParameter("K", "a\rb");
    EXPECT_EQ(rewrite(carriage, "K=1\n"), "<failed>");
}

} // namespace
