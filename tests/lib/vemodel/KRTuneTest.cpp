/*
 * Tests KRTune, which compiles kr_tune formulas from a vocabulary into postfix programs and checks
 * parameter values against them. The helpers build vocabulary text: QOS-category parameters,
 * formulas whose comparison signs are entity-escaped, and the two joined. render turns a compiled
 * PolishN back into readable postfix, so expected programs are plain strings. The fixture rebuilds
 * a vocabulary and a KRTune over it. Its evaluate compiles one formula and runs checkByFormula on
 * a value table indexed like the QOS declarations. Where a test calls checkParameters without
 * init, the tune prepares itself and reports preparation errors as -2.
 */
#include "lib/vemodel/KRTune.h"
#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/request/KRAVOCAgent.h"
#include "support/HostLocale.h"

#include <gtest/gtest.h>

#include <climits>

using namespace voctest;

namespace {

// The text form decodes no entities: a vocabulary file writes the comparison
// signs escaped, and the formula's data keeps them so.
std::string escaped(const std::string& text)
{
    // Only the two comparison signs are replaced; '&' stays as it is, so "&&" survives and escaped
    // text is never escaped twice.
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A complexity of 0 leaves out the complex element; QOS formulas skip members of complexity 2.
std::string qosParameter(const std::string& id, int complexity = 0)
{
    std::string children = "<category>qos</category>";
    if (complexity)
        children += "<complex>" + std::to_string(complexity) + "</complex>";
    return parameter(id, children);
}

std::string formula(const std::string& data)
{
    // Every formula carries type "error" and long text "described", which the failure tests read
    // back through TuneFailure.
    return parameter("f", "<category>kr_tune</category><type>error</type><data>" + escaped(data) +
                              "</data><long>described</long>");
}

// KMEMSIZE 1 (complexity 2), NUMPROC 2, AVNUMPROC 3, CPUUNITS 4, QOS 5.
std::string defaultQOS()
{
    return qosParameter("KMEMSIZE", 2) + qosParameter("NUMPROC") + qosParameter("AVNUMPROC") +
           qosParameter("CPUUNITS");
}

Ref<KRAVOCLocal> tuneVocabulary(const std::vector<std::string>& formulas,
                                const std::string& qos = defaultQOS())
{
    // Passing an empty qos declares the category with no parameters, which preparation rejects as
    // "can not read QOS from vocabulary".
    std::string system = category("qos") + category("kr_tune") + qos;
    for (const std::string& f : formulas)
        system += formula(f);
    return vocabularyOf(vocabularyText(system));
}

// A program as text: P<index> or Q<index> (".h" for the limit), constants,
// and operators by the sign they compute (escaped and plain alike).
std::string render(const PolishN& program)
{
    // Operator codes index this table; the comparisons appear twice because escaped and plain
    // signs get their own codes but print alike.
    static const char* const signs[] = {"end", "(", ")", "&&", ">=", "<=", ">", "<", ">=",
                                        "<=",  ">", "<", "==", "+",  "-",  "*", "/"};
    std::string out;
    for (const term_t& term : program.terms) {
        if (!out.empty())
            out += ' ';
        // Types 1 and 4 are parameter and pseudo-parameter terms and type 3 a constant; any other
        // type is an operator looked up in signs. For example, "NUMPROC.soft <= NUMPROC.hard"
        // renders as "P2 P2.h <=".
        if (term.type == 1 || term.type == 4)
            out += (term.type == 1 ? "P" : "Q") + std::to_string(term.value) +
                   (term.limit ? ".h" : "");
        else if (term.type == 3)
            out += std::to_string(term.value);
        else
            out += signs[term.value];
    }
    return out;
}

class TuneTest : public ::testing::Test {
protected:
    // tune is given a raw pointer into vocabulary, and it is declared after it, so tune is
    // destroyed first.
    void prepare(const std::vector<std::string>& formulas, const std::string& qos = defaultQOS())
    {
        vocabulary = tuneVocabulary(formulas, qos);
        tune.reset(new KRTune(vocabulary.get()));
    }

    // Compiles and evaluates one formula on values, as a check does.
    int evaluate(const std::string& text, const KRTune::ParamsMap& values,
                 std::set<int>* read = nullptr, int member = 0)
    {
        PolishN program;
        // -100 keeps a compile failure apart from every code checkByFormula returns.
        if (tune->formFormula(text, program) != 0)
            return -100;
        // Slot 0 and slot 6 stay null; slots 1 to 5 follow the index order of the default QOS
        // declarations. A name missing from values leaves its slot null.
        KRTune::ValueTable table(7, nullptr);
        const char* names[] = {"", "KMEMSIZE", "NUMPROC", "AVNUMPROC", "CPUUNITS", "QOS"};
        for (int i = 1; i <= 5; ++i) {
            auto found = values.find(names[i]);
            table[i] = found == values.end() ? nullptr : &found->second;
        }
        std::set<int> indexes;
        int rc = tune->checkByFormula(table, program, indexes, member);
        // checkByFormula fills indexes with every parameter index the program read, whatever the
        // result.
        if (read)
            *read = indexes;
        return rc;
    }

    Ref<KRAVOCLocal> vocabulary;
    std::unique_ptr<KRTune> tune;
};

} // namespace

TEST_F(TuneTest, CompilesFormulas)
{
    struct Case {
        const char* text;
        const char* program; // nullptr: the compilation fails
    };
    // .soft and .barriersoft read the value, while .hard and .maxhard read the limit. kb and mb
    // multiply by 1024 and 1048576 in any letter case, and a fraction is truncated. 2097151kb is
    // 2147482624, but 2097152kb is 2^31 and overflows the int range, as does 2147483648. 16777217
    // is 2^24+1, which a float cannot hold, so constants stay exact. Unary minus, != and || are
    // not part of the grammar.
    const Case cases[] = {
        {"NUMPROC.soft <= NUMPROC.hard", "P2 P2.h <="},
        {"NUMPROC.soft &lt;= NUMPROC.hard", "P2 P2.h <="},
        {"NUMPROC&gt;=1 && NUMPROC&lt;2 && NUMPROC &gt; 3 && NUMPROC<4",
         "P2 1 >= P2 2 < && P2 3 > && P2 4 < &&"},
        {"NUMPROC>=1&&NUMPROC<2&&NUMPROC>3&&NUMPROC<4", "P2 1 >= P2 2 < && P2 3 > && P2 4 < &&"},
        {"NUMPROC - AVNUMPROC - CPUUNITS", "P2 P3 - P4 -"},
        {"NUMPROC + AVNUMPROC * CPUUNITS / 2", "P2 P3 P4 * 2 / +"},
        {"(NUMPROC + AVNUMPROC) * 2 == 0", "P2 P3 + 2 * 0 =="},
        {"NUMPROC.barriersoft + NUMPROC.maxhard", "P2 P2.h +"},
        {"NUMPROC.x.soft", nullptr},
        {"NUMPROC.max_hard", nullptr},
        {"QOS.soft <= QOS.hard + KMEMSIZE", "Q5 Q5.h P1 + <="},
        {"2kb", "2048"},
        {"1.5MB", "1572864"},
        {"3Kb", "3072"},
        {"16777217", "16777217"},
        {"2147483647", "2147483647"},
        {"2097151kb", "2147482624"},
        {"0.5", "0"},
        {"2k", nullptr},
        {"2kbs", nullptr},
        {"1.5gb", nullptr},
        {"2147483648", nullptr},
        {"2097152kb", nullptr},
        {"1e10", nullptr},
        {"3000.5mb", nullptr},
        {"(NUMPROC + 1", nullptr},
        {"NUMPROC + 1)", nullptr},
        {"NUMPROC AVNUMPROC", nullptr},
        {"- NUMPROC", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"NUMPROC.other", nullptr},
        {"UNKNOWN > 1", nullptr},
        {"NUMPROC != 1", nullptr},
        {"NUMPROC || 1", nullptr},
        {"()", nullptr},
    };
    // init runs before formFormula so that names resolve to indexes 1 to 5.
    prepare({"NUMPROC > 0"});
    ASSERT_EQ(0, tune->init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PolishN program;
        int rc = tune->formFormula(c.text, program);
        if (!c.program) {
            EXPECT_EQ(-1, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.program, render(program));
        // usesPseudo is set exactly when the text refers to QOS.
        EXPECT_EQ(std::string(c.text).find("QOS") != std::string::npos, program.usesPseudo == 1);
    }
}

// A constant with a fraction reads as in the C locale whatever locale the
// program set: the vocabulary's formulas are written so.
class TuneUnderHostLocale : public TuneTest,
                            public testing::WithParamInterface<kratest::HostLocaleBy> {};

TEST_P(TuneUnderHostLocale, ConstantsWithAFractionRead)
{
    // The tune is prepared before the host locale changes, so only formFormula and evaluate run
    // under that locale.
    prepare({"NUMPROC > 0"});
    ASSERT_EQ(0, tune->init());
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    PolishN program;
    ASSERT_EQ(0, tune->formFormula("CPUUNITS * 1.5MB == 15728640", program));
    EXPECT_EQ("P4 1572864 * 15728640 ==", render(program));
    // 10 * 1572864 is 15728640, so the formula holds and evaluate returns 0.
    EXPECT_EQ(0, evaluate("CPUUNITS * 1.5MB == 15728640", {{"CPUUNITS", {10, 10}}}));
    // A comma never acts as the decimal sign, even in a locale whose own sign is a comma.
    EXPECT_EQ(-1, tune->formFormula("1,5MB", program));
}

INSTANTIATE_TEST_SUITE_P(Host, TuneUnderHostLocale, kratest::kHostLocales,
                         kratest::hostLocaleName);

TEST_F(TuneTest, EvaluatesOnSigned64BitValues)
{
    struct Case {
        const char* text;
        int64_t numproc;
        int64_t avnumproc;
        int result;
    };
    // A result of 1 means the formula evaluated to zero, that is, it was violated. INT64_MIN - 1
    // wraps to INT64_MAX and INT64_MIN * 2 wraps to 0. INT64_MIN / -1 still yields a negative
    // value. Division truncates toward zero, so 7 / 2 is 3 and -7 / 2 is -3. The last two cases
    // write "0 - 3" because unary minus does not compile.
    const Case cases[] = {
        {"NUMPROC - 5", 5, 0, 1}, // only exactly 0 violates
        {"NUMPROC - 5", 4, 0, 0},
        {"NUMPROC - 5", 6, 0, 0},
        {"NUMPROC - AVNUMPROC - 1", 10, 4, 0}, // (10 - 4) - 1, not 10 - (4 - 1)
        {"NUMPROC - AVNUMPROC - 1", 5, 4, 1},
        {"NUMPROC + 1 < 0", INT64_MAX, 0, 0}, // the sum wraps to INT64_MIN
        {"NUMPROC - 1 > 0", INT64_MIN, 0, 0},
        {"NUMPROC * AVNUMPROC == 0", INT64_MIN, 2, 0},
        {"NUMPROC / AVNUMPROC < 0", INT64_MIN, -1, 0},
        {"NUMPROC / AVNUMPROC == 3", 7, 2, 0},
        {"NUMPROC / AVNUMPROC == 0 - 3", -7, 2, 0},
        {"NUMPROC / AVNUMPROC > 0", 7, 0, 1}, // a zero divisor violates
        {"NUMPROC &lt; AVNUMPROC", -1, 0, 0}, // signed comparison
        {"NUMPROC && AVNUMPROC", 3, 0, 1},
    };
    prepare({"NUMPROC > 0"});
    ASSERT_EQ(0, tune->init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.numproc));
        std::set<int> read;
        EXPECT_EQ(c.result,
                  evaluate(c.text, {{"NUMPROC", {c.numproc, 0}}, {"AVNUMPROC", {c.avnumproc, 0}}},
                           &read));
        // Every case reads NUMPROC, index 2, so it must be in the read set even when the result is
        // decided early.
        EXPECT_EQ(1u, read.count(2));
    }
}

TEST_F(TuneTest, FailuresNameEveryParameterRead)
{
    // Formula one fails on AVNUMPROC 0 yet reports NUMPROC too, so both sides of && are recorded.
    // 5 <= 10 holds, and 8 / 0 violates through the zero divisor. 5 + 1 is nonzero and holds.
    // UNKNOWN has no index and is ignored.
    prepare({"AVNUMPROC > 0 && NUMPROC > 100", "NUMPROC.soft <= NUMPROC.hard",
             "CPUUNITS / AVNUMPROC", "NUMPROC + 1"});
    std::list<TuneFailure> failures;
    KRTune::ParamsMap values = {
        {"NUMPROC", {5, 10}}, {"AVNUMPROC", {0, 0}}, {"CPUUNITS", {8, 8}}, {"UNKNOWN", {0, 0}}};
    ASSERT_EQ(0, tune->checkParameters(values, failures));
    ASSERT_EQ(2u, failures.size());
    // Failure data keeps the escaped text exactly as the vocabulary holds it.
    EXPECT_EQ("AVNUMPROC &gt; 0 && NUMPROC &gt; 100", failures.front().formula->data);
    EXPECT_EQ("error", failures.front().formula->type);
    EXPECT_EQ("described", failures.front().formula->longText);
    EXPECT_EQ((std::set<int>{2, 3}), failures.front().indexes);
    EXPECT_EQ("CPUUNITS / AVNUMPROC", failures.back().formula->data);
    EXPECT_EQ((std::set<int>{3, 4}), failures.back().indexes);
    EXPECT_STREQ("NUMPROC", tune->getByIndex(2));
    EXPECT_STREQ("QOS", tune->getByIndex(5));
    EXPECT_EQ(nullptr, tune->getByIndex(0));
    EXPECT_EQ(nullptr, tune->getByIndex(6));
}

TEST_F(TuneTest, QOSStandsForEveryMemberNotOfComplexityTwo)
{
    prepare({"QOS.soft <= QOS.hard"});
    std::list<TuneFailure> failures;
    // KMEMSIZE would violate but is no member; CPUUNITS has no value and is
    // skipped; NUMPROC violates, AVNUMPROC does not.
    KRTune::ParamsMap values = {{"KMEMSIZE", {9, 1}}, {"NUMPROC", {10, 5}}, {"AVNUMPROC", {1, 2}}};
    ASSERT_EQ(0, tune->checkParameters(values, failures));
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ((std::set<int>{2}), failures.front().indexes);

    // Now AVNUMPROC 3 <= 2 and CPUUNITS 4 <= 1 also fail, giving one failure per member.
    values["AVNUMPROC"] = {3, 2};
    values["CPUUNITS"] = {4, 1};
    failures.clear();
    ASSERT_EQ(0, tune->checkParameters(values, failures));
    std::vector<std::set<int>> read;
    for (const TuneFailure& failure : failures)
        read.push_back(failure.indexes);
    EXPECT_EQ((std::vector<std::set<int>>{{2}, {3}, {4}}), read); // in member order
}

TEST_F(TuneTest, AbsentNamedParameterEndsTheCheck)
{
    prepare({"NUMPROC.soft > 100", "CPUUNITS > 0", "AVNUMPROC > 0"});
    setErrorMessage("%s", "before");
    std::list<TuneFailure> failures;
    // NUMPROC 1 > 100 fails first. CPUUNITS has no value, so the check stops with -3 and AVNUMPROC
    // 0 > 0 is never tried.
    EXPECT_EQ(-3, tune->checkParameters({{"NUMPROC", {1, 1}}, {"AVNUMPROC", {0, 0}}}, failures));
    EXPECT_EQ(1u, failures.size()); // found before the error, kept
    EXPECT_EQ(-3, tune->getLastError().code);
    EXPECT_EQ("parameter 'CPUUNITS' is absent", tune->getLastError().message);
    // The error also replaces the process-wide message that was set to "before".
    EXPECT_STREQ("parameter 'CPUUNITS' is absent", getErrorMessage());
}

TEST(KRTune, PreparationFailures)
{
    struct Case {
        std::string qos;
        std::vector<std::string> formulas;
        const char* message;
    };
    // A parameter named QOS clashes with the pseudo-parameter's own name. The unparsable formula
    // appears escaped in the message, and "%n%s" appears literally, so the formula text is not
    // expanded as a format.
    const Case cases[] = {
        {"", {"NUMPROC > 0"}, "can not read QOS from vocabulary"},
        {defaultQOS() + qosParameter("NUMPROC"),
         {"NUMPROC > 0"},
         "double index 'NUMPROC' in formulas initialization"},
        {defaultQOS() + qosParameter("QOS"),
         {"NUMPROC > 0"},
         "double index 'QOS' in formulas initialization"},
        {defaultQOS(), {}, "can not read FORMULAE"},
        {defaultQOS(),
         {"NUMPROC > 0", "NUMPROC >> 1"},
         "can not parse formula: NUMPROC &gt;&gt; 1"},
        {defaultQOS(), {"NUMPROC %n%s"}, "can not parse formula: NUMPROC %n%s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto vocabulary = tuneVocabulary(c.formulas, c.qos);
        KRTune tune(vocabulary.get());
        std::list<TuneFailure> failures;
        // Preparation fails the same way before any value is looked at, and the code is kept as
        // the last error.
        EXPECT_EQ(-2, tune.checkParameters({{"NUMPROC", {0, 0}}}, failures));
        EXPECT_EQ(-2, tune.getLastError().code);
        EXPECT_EQ(c.message, tune.getLastError().message);
        EXPECT_STREQ(c.message, getErrorMessage());
    }
    Ref<KRAVOCAgent> empty(new KRAVOCAgent); // holds nothing and never loads
    KRTune nothing(empty.get());
    EXPECT_EQ(-2, nothing.init());
    EXPECT_EQ("can not read QOS from vocabulary", nothing.getLastError().message);
}

TEST(KRTune, FailedPreparationIsRetriedAndIncompleteFormulasSkipped)
{
    Ref<KRAVOCLocal> vocabulary(tuneVocabulary({}));
    KRTune tune(vocabulary.get());
    std::list<TuneFailure> failures;
    // With no formulas preparation fails; the same KRTune is reused after the vocabulary is reset.
    EXPECT_EQ(-2, tune.checkParameters({}, failures));

    // This formula has no long text; it is skipped without being parsed, so "BROKEN >>" does not
    // fail the preparation.
    std::string incomplete = parameter("g", "<category>kr_tune</category><type>error</type>"
                                            "<data>BROKEN &gt;&gt;</data>");
    vocabulary->reset(messageOf(vocabularyText(category("qos") + defaultQOS() + incomplete +
                                               formula("NUMPROC.soft &lt; 5"))));
    // NUMPROC.soft 7 < 5 is false, so the one complete formula fails.
    EXPECT_EQ(0, tune.checkParameters({{"NUMPROC", {7, 0}}}, failures));
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("NUMPROC.soft &lt; 5", failures.front().formula->data);
    EXPECT_STREQ("QOS", tune.getByIndex(5)); // the tables were built afresh
}

TEST(KRTune, VocabularyOf150QOSParameters)
{
    std::string qos;
    for (int i = 0; i < 150; ++i)
        qos += qosParameter("P" + std::to_string(i));
    // P0 to P149 take indexes 1 to 150 and QOS 151. P149 10 <= 5 fails with {150}. P120's limit is
    // 0, so both QOS.hard > 0 and P120.hard fail with {121}. Failures follow formula order.
    auto vocabulary = tuneVocabulary({"P149.soft <= P149.hard", "QOS.hard > 0", "P120.hard"}, qos);
    KRTune tune(vocabulary.get());
    KRTune::ParamsMap values;
    for (int i = 0; i < 150; ++i)
        values["P" + std::to_string(i)] = ParamsValue(1, i == 120 ? 0 : 2);
    values["P149"] = ParamsValue(10, 5);
    std::list<TuneFailure> failures;
    ASSERT_EQ(0, tune.checkParameters(values, failures));
    std::vector<std::set<int>> read;
    for (const TuneFailure& failure : failures)
        read.push_back(failure.indexes);
    EXPECT_EQ((std::vector<std::set<int>>{{150}, {121}, {121}}), read);
    EXPECT_STREQ("P149", tune.getByIndex(150));
    EXPECT_STREQ("QOS", tune.getByIndex(151));
    EXPECT_EQ(nullptr, tune.getByIndex(152));
}
