/*
 * Checks how operator factories register in the process-wide OpVocabulary and what accessers take
 * from them. Constructing TestFactory with a limit, as the child case does, registers the factory
 * and logs its creation, and the first such construction also creates the vocabulary. Constructing
 * it from a name alone registers nothing. The registering case runs in a forked child because it
 * deletes and refills the shared vocabulary.
 */
#include "common/Logger.h"
#include "runtime/support/RuntimeTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <memory>

using kratest::TestFactory;

namespace {

size_t vocabularySize()
{
    // No vocabulary yet counts as empty.
    return OpVocabulary ? OpVocabulary->size() : 0;
}

void registerTwoSameNamed()
{
    // Other cases of the whole-program run may have registered before.
    delete OpVocabulary;
    OpVocabulary = nullptr;
    // The info level makes registration log to stderr. The output is captured, and the level is
    // reset to -1 afterwards.
    debug_level = KRA_LOG_INFO;
    testing::internal::CaptureStderr();
    TestFactory first("vem", 8);
    TestFactory second("vem", 16);
    std::string log = testing::internal::GetCapturedStderr();
    debug_level = -1;

    const char* lines[] = {"Creating vem", "Creating Vocabulary from vem", "Creating done vem",
                           "Creating vem", "Creating done vem"};
    // Each search starts after the previous match, so the lines must appear in this order.
    size_t at = 0;
    for (const char* line : lines) {
        at = log.find(line, at);
        ASSERT_NE(std::string::npos, at) << line << " in\n" << log;
        at += strlen(line);
    }
    // Only the first registration creates the vocabulary, so the word Vocabulary appears once.
    EXPECT_EQ(log.find("Vocabulary"), log.rfind("Vocabulary"));

    ASSERT_NE(nullptr, OpVocabulary);
    ASSERT_EQ(2u, OpVocabulary->size());
    // Both same-named factories are kept, in construction order.
    EXPECT_EQ(&first, (*OpVocabulary)[0]);
    EXPECT_EQ(&second, (*OpVocabulary)[1]);
    auto found = std::find_if(OpVocabulary->begin(), OpVocabulary->end(),
                              [](KRAOpFactory* f) { return CompareOpFactoryName()("vem", f); });
    // A name lookup yields the first of the duplicates.
    EXPECT_EQ(&first, *found);
    // The name must match in full; a prefix does not match.
    EXPECT_FALSE(CompareOpFactoryName()("ve", &first));
    EXPECT_EQ(8, first.getQueueLimit());
    // The registered factories end here; so does this child.
}

} // namespace

// In a child: the vocabulary is process-wide, and the child empties it.
TEST(OpFactory, RegisteringLogsThreeLinesAndKeepsTheOrder)
{
    // The child's changes to the vocabulary do not reach the other cases.
    EXPECT_IN_CHILD({ registerTwoSameNamed(); });
}

TEST(OpFactory, PlainConstructorRegistersNothing)
{
    size_t before = vocabularySize();
    TestFactory plain("krclient");
    // A name-only construction leaves the vocabulary size as it was and gets a limit of 32.
    EXPECT_EQ(before, vocabularySize());
    EXPECT_EQ(32, plain.getQueueLimit());
    // setID replaces the name that getID returns.
    plain.setID("krclient1");
    EXPECT_STREQ("krclient1", plain.getID());
}

TEST(OpFactory, AccesserTakesNameAndLimitFromItsFactory)
{
    kratest::TestRouter router;
    TestFactory factory("hwm", 5);
    std::unique_ptr<KRAAccesser> accesser(factory.newAccesser(&router));
    EXPECT_STREQ("hwm", accesser->getID());
    EXPECT_EQ(5, accesser->getQueueLimit());
    // Without a factory, the accesser has an empty name and a limit of 32.
    kratest::TestAccesser bare(&router);
    EXPECT_STREQ("", bare.getID());
    EXPECT_EQ(32, bare.getQueueLimit());
}
