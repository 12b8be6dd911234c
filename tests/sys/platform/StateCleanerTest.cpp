// The undo stack: actions run latest first, are forgotten by doEmpty, stop
// at a failure in mode 2 (also in the destructor's run), and the three
// registered actions on real files with the paths' copies kept.
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"
#include "sys/platform/StateCleaner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An action that notes its name in the log and answers result.
struct Step {
    std::vector<std::string>* log;
    std::string name;
    int result;

    // Matches the action signature that addCleaner takes: the first pointer is the Step itself and
    // the second argument is unused.
    static int run(void* self, void*)
    {
        Step* step = static_cast<Step*>(self);
        step->log->push_back(step->name);
        return step->result;
    }
};

using Log = std::vector<std::string>;

TEST(StateCleaner, RunsActionsLatestFirstAndForgetsThemOnDoEmpty)
{
    Log log;
    Step first{&log, "first", 0}, second{&log, "second", -1}, third{&log, "third", 0};
    {
        StateCleaner cleaner;
        for (Step* step : {&first, &second, &third})
            cleaner.addCleaner(Step::run, step, nullptr);
        // Outside mode 2 a failing action does not stop the run.
        EXPECT_EQ(cleaner.doClean(), 0);
        // The latest action added runs first, so the log is the reverse of the order of
        // registration.
        EXPECT_EQ(log, (Log{"third", "second", "first"}));
        // A second doClean finds nothing, since the log stays at three entries: a run empties the
        // stack.
        EXPECT_EQ(cleaner.doClean(), 0);
        EXPECT_EQ(log.size(), 3u);
    }
    log.clear();
    {
        StateCleaner cleaner;
        cleaner.addCleaner(Step::run, &first, nullptr);
        // doEmpty drops the action without running it, so the destructor has nothing left to run.
        cleaner.doEmpty();
    }
    EXPECT_TRUE(log.empty());
    {
        // Without doClean or doEmpty, the destructor runs whatever is still registered.
        StateCleaner cleaner;
        cleaner.addCleaner(Step::run, &first, nullptr);
    }
    EXPECT_EQ(log, Log{"first"});
}

TEST(StateCleaner, ModeTwoStopsAtTheFailingActionAlsoInTheDestructor)
{
    Log log;
    Step first{&log, "first", 0}, second{&log, "second", 7}, third{&log, "third", 0};
    {
        StateCleaner cleaner(2);
        for (Step* step : {&first, &second, &third})
            cleaner.addCleaner(Step::run, step, nullptr);
        // Third succeeds and second answers 7, so the run stops there and returns that value;
        // first never runs.
        EXPECT_EQ(cleaner.doClean(), 7);
        EXPECT_EQ(log, (Log{"third", "second"}));
    }
    // The failing action stays on the stack, so the destructor's run starts at second again, fails
    // again and still never reaches first.
    EXPECT_EQ(log, (Log{"third", "second", "second"}));
}

TEST(StateCleaner, RegisteredActionsWorkOnCopiesOfThePaths)
{
    kratest::TempDir dir;
    kratest::ScriptedChildRunner tools;
    // One scripted answer is queued for the single tool start that is checked at the end.
    tools.strict = true;
    tools.script({});
    ASSERT_TRUE(kratest::writeFile(dir.file("new"), "n"));
    ASSERT_TRUE(kratest::writeFile(dir.file("made"), "m"));
    ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
    {
        StateCleaner cleaner(2);
        std::string path = dir.file("tree/");
        cleaner.removeDir(path.c_str());
        path = dir.file("missing-dir");
        cleaner.removeDir(path.c_str());
        path = dir.file("missing");
        cleaner.remove(path.c_str());
        path = dir.file("made");
        cleaner.remove(path.c_str());
        std::string to = dir.file("old");
        path = dir.file("new");
        cleaner.rename(path.c_str(), to.c_str());
        // Overwriting both strings after registration checks that the cleaner kept its own copies
        // of the paths.
        path = to = "overwritten";
    }
    // The destructor ran in mode 2 from the latest action: the rename first, then the removals.
    // Mode 2 stops at a failure, so the tree being gone shows that the missing file and the
    // missing directory did not count as failures.
    EXPECT_EQ(kratest::readFile(dir.file("old")), "n");
    EXPECT_NE(access(dir.file("made").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("tree").c_str(), F_OK), 0);
    // Only one start is recorded, so removing the missing directory started no tool.
    ASSERT_EQ(tools.starts.size(), 1u);
    const std::vector<std::string>& argv = tools.starts[0].argv;
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
              (std::vector<std::string>{"rm", "-r", "-f", "--"}));
    // The word given to rm begins with the tree's path plus a dot, so the trailing slash of the
    // registered path was not kept in that name.
    EXPECT_EQ(argv[4].rfind(dir.file("tree."), 0), 0u) << argv[4];
    EXPECT_EQ(StateCleaner::clean_removeFile(const_cast<char*>(argv[4].c_str()), nullptr), -1)
        << "a directory is no file";
}

} // namespace
