// The SQL connection base through a scripted connection: the query text's
// limit, results released through their connection, error codes of
// actions, and connecting with a deadline on a clock that never waits.
#include "sys/platform/KRADBase.h"

#include "common/Logger.h"
#include "support/FakeClock.h"
#include "support/HostLocale.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Counts its deletions: freeResult deletes through the virtual destructor.
class ScriptedResult : public KRADBResult {
public:
    explicit ScriptedResult(int* deleted) : m_deleted(deleted) {}
    ~ScriptedResult() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// Answers connect and execute from scripts (0 once they run out), counts
// the results it hands out and those released, and records every executed
// text.
class ScriptedDB : public KRADBase {
public:
    ScriptedDB() : KRADBase("scripted") {}
    int connect() override
    {
        ++connects;
        int r = next(connectAnswers);
        m_connected = r == 0;
        return r;
    }
    int disconnect() override { return 0; }
    const char* errorText() override { return "refused"; }
    int errorCode() override { return 1045; }
    int escape(const char* text, std::string* out) override
    {
        *out = text;
        return 0;
    }
    long long lastInsertId() override { return 0; }
    long long affectedRows() override { return 0; }
    int begin() override { return 0; }
    int commit() override { return 0; }
    int rollback() override { return 0; }
    int selectDatabase(const char*) override { return 0; }
    int ping() override { return 0; }
    int execute(const char* text, int length) override
    {
        executed.emplace_back(text, static_cast<size_t>(length));
        return next(executeAnswers);
    }
    KRADBResult* getResult() override
    {
        ++results;
        return new ScriptedResult(&freed);
    }

    std::deque<int> connectAnswers;
    std::deque<int> executeAnswers;
    std::vector<std::string> executed;
    int connects = 0;
    int results = 0;
    int freed = 0;

private:
    static int next(std::deque<int>& answers)
    {
        if (answers.empty())
            return 0;
        int r = answers.front();
        answers.pop_front();
        return r;
    }
};

TEST(DBBase, FormattedQueriesStopAtTheBuffer)
{
    ScriptedDB db;
    EXPECT_STREQ(db.lastQuery(), "");
    const std::string fits(8191 - 7, 'a');
    EXPECT_EQ(db.rawQueryF("SELECT %s", fits.c_str()), 0);
    ASSERT_EQ(db.executed.size(), 1u);
    EXPECT_EQ(db.executed[0].size(), 8191u);
    EXPECT_EQ(db.lastQuery(), db.executed[0]);

    const std::string tooLong(9000, 'b');
    EXPECT_EQ(KRADBase::gl_rawQueryF(&db, "SELECT %s", tooLong.c_str()), -1);
    EXPECT_EQ(db.executed.size(), 1u) << "a cut query is not run";
    EXPECT_EQ(std::string(db.lastQuery()), ("SELECT " + tooLong).substr(0, 8191));

    db.executeAnswers = {7};
    EXPECT_EQ(db.rawQuery("DELETE"), 7);
    EXPECT_EQ(db.executed.back(), "DELETE");
}

// The server reads a query's numbers as the C locale writes them, whatever
// locale the program took.
class DBBaseInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(DBBaseInAnyLocale, AFormattedFractionHasAPoint)
{
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    ScriptedDB db;
    EXPECT_EQ(db.rawQueryF("UPDATE t SET rate = %.2f WHERE id = %d", 2.5, 8080), 0);
    EXPECT_STREQ(db.lastQuery(), "UPDATE t SET rate = 2.50 WHERE id = 8080");
}

INSTANTIATE_TEST_SUITE_P(Host, DBBaseInAnyLocale, kratest::kHostLocales, kratest::hostLocaleName);

TEST(DBBase, ResultsGoBackThroughTheirConnection)
{
    ScriptedDB db;
    {
        KRASQLResult result = db.query("SELECT 1");
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(db.freed, 0);
    }
    EXPECT_EQ(db.freed, 1);
    db.executeAnswers = {1};
    {
        KRASQLResult failed = db.query("SELECT 2");
        EXPECT_FALSE(failed.ok());
    }
    EXPECT_EQ(db.results, 1) << "no result asked for after a failure";
    EXPECT_EQ(db.freed, 1) << "nor released";
    EXPECT_EQ(db.executed, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));

    db.executeAnswers = {0, 3};
    EXPECT_EQ(db.action("UPDATE a"), 0);
    EXPECT_EQ(db.action("UPDATE b"), 1045) << "the connection's error code";
}

struct ConnectCase {
    const char* name;
    std::deque<int> answers;
    int seconds;
    int result;
    int attempts;
    std::vector<unsigned int> pauses;
};

TEST(DBBase, ConnectingRetriesEveryFiveSecondsUntilTheDeadline)
{
    const ConnectCase cases[] = {
        {"refused at once, no time given: one retry", {2, 2, 2}, 0, 2, 2, {5}},
        {"connected at the third attempt within the deadline", {2, 2, 0}, 12, 0, 3, {5, 5}},
        {"refused until after the deadline", {2, 2, 2, 2, 2}, 12, 2, 4, {5, 5, 5}},
        {"connected at once", {}, 0, 0, 1, {}},
    };
    for (const ConnectCase& c : cases) {
        // Moves only when the base pauses.
        kratest::FakeClock clock;
        ScriptedDB db;
        db.connectAnswers = c.answers;
        debug_level = 0;
        testing::internal::CaptureStderr();
        int r = db.connectWithTimeout(c.seconds);
        std::string log = testing::internal::GetCapturedStderr();
        debug_level = -1;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(db.connects, c.attempts) << c.name;
        EXPECT_EQ(clock.pauses(), c.pauses) << c.name;
        EXPECT_EQ(db.isConnected(), c.result == 0) << c.name;
        const std::string line =
            "Failed to connect to database reconnect in 5 secs: Error: refused";
        size_t lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(c.result == 0 ? c.attempts - 1 : c.attempts))
            << c.name << "\n"
            << log;
    }
}

} // namespace
