// The multi-step handler: step bookkeeping, step progress by name, the one
// outcome and the one finish the caller receives, cancellation, rollback,
// and a later step whose send fails inside the previous step's success.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"

#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace kralibtest;

namespace {

// Counts live Steps and EagerStep objects. Every test expects zero at its end, meaning the handler
// deleted itself once the operation ended.
std::atomic<int> liveSteps{0};

// Only steps 1 and 2 have names. Steps 4 and 8 therefore report progress as "unknown state #N".
HashMap<int, const char*>::MapElem stepNameRows[] = {{1, "first"}, {2, "second"}};
HashMap<int, const char*> stepNames(stepNameRows, 2);

// Runs the steps 1, 2, 4, 8 in that order; each sends one ping on the
// capture connection with this handler as its handler.
class Steps : public KRARequestComplexHandler {
public:
    // pending is a bit mask of the steps to run, for example 1 | 8 runs steps 1 and 8.
    // rollbackSteps is the mask doRollback puts back.
    Steps(KRATmpRequestContext* options, int pending, HashMap<int, const char*>* names,
          std::shared_ptr<CaptureState> state, int rollbackSteps)
        : KRARequestComplexHandler(options, pending, names), m_state(state),
          m_rollbackSteps(rollbackSteps)
    {
        ++liveSteps;
    }
    ~Steps() override { --liveSteps; }

    int nextStep() override
    {
        // The first step in this fixed order for which requireInit is true is sent. With steps 2
        // and 4 both pending, step 2 goes first.
        for (int step : {1, 2, 4, 8}) {
            if (requireInit(step)) {
                // The agent has no node. Its reply comes back to this handler through async(this),
                // and ping's result becomes nextStep's result, which is nonzero when the post is
                // refused.
                PingAgent agent(nullptr);
                agent.connect(new CaptureConnection(m_state))
                    ->log(logOption())
                    ->progress(progressOption())
                    ->async(this, nullptr);
                return agent.ping();
            }
        }
        // No step is left, so the handler reports success through userFinish.
        userFinish();
        return 0;
    }
    // The base rollback always runs. Rollback counts as done only when steps were set back and the
    // first of them was sent.
    bool doRollback(const KRARequestErrorData& error) override
    {
        KRARequestComplexHandler::doRollback(error);
        if (!m_rollbackSteps)
            return false;
        setStepBack(m_rollbackSteps);
        return nextStep() == 0;
    }
    using KRARequestComplexHandler::pendingSteps;

private:
    std::shared_ptr<CaptureState> m_state;
    int m_rollbackSteps;
};

// An operation of a proxy that runs as a multi-step handler.
class StepsAgent : public PingAgent {
public:
    StepsAgent() : PingAgent(nullptr) {}
    int run(int pending, HashMap<int, const char*>* names, std::shared_ptr<CaptureState> state,
            int rollbackSteps, Steps** made)
    {
        *made = nullptr;
        // Without an async handler set on the agent the operation is refused with -6. No Steps
        // object is made and nothing is posted.
        if (requireAsyncHandler() != 0)
            return -6;
        *made = new Steps(getTmpRequestContext(), pending, names, state, rollbackSteps);
        return (*made)->start();
    }
};

struct StepRun {
    std::shared_ptr<CaptureState> state = std::make_shared<CaptureState>();
    Ref<RecordingHandler> parent{new RecordingHandler};
    Steps* steps = nullptr; // alive while the operation runs
    int started = 0;
    size_t answered = 0;

    StepRun(int pending, HashMap<int, const char*>* names, int rollbackSteps = 0)
    {
        parent->copy();
        StepsAgent agent;
        // Makes the recording parent the pending handler, so requireAsyncHandler in run succeeds.
        agent.async(parent.get(), nullptr);
        started = agent.run(pending, names, state, rollbackSteps, &steps);
    }
    // Answers the step request in flight.
    void answer(const std::string& tree) { replyTo(*state, answered++, tree); }
};

// The outcome texts the recorder logs for a cancelled operation and for a step that could not be
// sent.
const std::string kCancel = "error:-3:The request was cancelled";
const std::string kDisconnect = "error:-4:Connection to kragent was closed";

} // namespace

TEST(ComplexHandlerTest, OutcomesOfTheStepTable)
{
    struct Row {
        const char* name;
        int pending;
        HashMap<int, const char*>* names;
        int rollback;
        // drive plays the remote side by answering the posted step requests in order. events is
        // the joined log the parent must have recorded.
        std::function<void(StepRun&)> drive;
        std::string events;
    } rows[] = {
        {"nothing pending", 0, &stepNames, 0, [](StepRun&) {}, "start ok finish"},
        {"named and unnamed steps", 1 | 8, &stepNames, 0,
         [](StepRun& run) {
             // One answer for step 1 and one for step 8. Only step 1 has a name, so step 8's
             // progress reads "unknown state #8".
             run.answer("data{vem{ok}}");
             run.answer("data{vem{ok}}");
         },
         "start progress:first progress:unknown state #8 ok finish"},
        {"no name table", 1 | 2, nullptr, 0,
         [](StepRun& run) {
             // Without a name table, no progress is reported at all.
             run.answer("data{vem{ok}}");
             run.answer("data{vem{ok}}");
         },
         "start ok finish"},
        {"cancel with the last step in flight", 1, nullptr, 0,
         [](StepRun& run) {
             // With nothing left to skip, cancelling while the last step is in flight still ends
             // with that step's ok.
             EXPECT_TRUE(run.steps->doCancel(nullptr));
             run.answer("data{vem{ok}}");
         },
         "start ok finish"},
        {"cancel with steps left, answered ok", 1 | 2, nullptr, 0,
         [](StepRun& run) {
             // Cancelling empties the pending mask, so step 2 is never sent and the cancel error
             // becomes the outcome.
             EXPECT_TRUE(run.steps->doCancel(nullptr));
             EXPECT_EQ(0, run.steps->pendingSteps());
             run.answer("data{vem{ok}}");
         },
         "start " + kCancel + " finish"},
        {"cancel with steps left, answered with an error", 1 | 2, nullptr, 0,
         [](StepRun& run) {
             EXPECT_TRUE(run.steps->doCancel(nullptr));
             // An error answer to the step in flight is reported instead of the cancel error.
             run.answer("data{vem{error{code=7,message=no}}}");
         },
         "start error:7:no finish"},
        {"cancel twice", 1 | 2, nullptr, 0,
         [](StepRun& run) {
             EXPECT_TRUE(run.steps->doCancel(nullptr));
             // Only the first cancel takes effect; a second one returns false.
             EXPECT_FALSE(run.steps->doCancel(nullptr));
             run.answer("data{vem{ok}}");
         },
         "start " + kCancel + " finish"},
        {"step back after cancel", 1, nullptr, 0,
         [](StepRun& run) {
             EXPECT_TRUE(run.steps->doCancel(nullptr));
             // After a cancel, setStepBack adds no steps, so the rollback step 4 is never sent.
             run.steps->setStepBack(4);
             EXPECT_EQ(0, run.steps->pendingSteps());
             run.answer("data{vem{ok}}");
         },
         "start " + kCancel + " finish"},
        {"rollback succeeds: the first error", 1 | 2, &stepNames, 4,
         [](StepRun& run) {
             // Step 1 fails, step 2 still runs, then rollback step 4 runs. The caller sees the
             // first error 7, not the rollback's ok.
             run.answer("data{vem{error{code=7,message=no}}}");
             run.answer("data{vem{ok}}"); // step 2 comes first in nextStep's order
             run.answer("data{vem{ok}}"); // the rollback step 4
         },
         "start progress:second progress:unknown state #4 error:7:no finish"},
        {"error during rollback", 1, nullptr, 4,
         [](StepRun& run) {
             // When the rollback step fails as well, its error 8 replaces the first error.
             run.answer("data{vem{error{code=7,message=no}}}");
             run.answer("data{vem{error{code=8,message=again}}}");
         },
         "start error:8:again finish"},
        {"finish before the finished flag", 1 | 2, nullptr, 0,
         [](StepRun& run) {
             // An early handleFinish does not delete the handler while steps remain. It stays
             // alive (one live step) and runs to its normal end.
             run.steps->handleFinish();
             EXPECT_EQ(1, liveSteps.load());
             run.answer("data{vem{ok}}");
             run.answer("data{vem{ok}}");
         },
         "start ok finish"},
        {"broken step", 1 | 2, nullptr, 0, [](StepRun& run) { run.answer("data{vem{ping}}"); },
         "start error:-5:Can't parse kragent message finish"},
        {"later step cannot be sent", 1 | 2, &stepNames, 0,
         [](StepRun& run) {
             // Step 1 is already posted. Its ok answer makes the handler send step 2 inside that
             // success handling, and the refused post ends the operation with the disconnect
             // error.
             run.state->refusePost = true;
             run.answer("data{vem{ok}}");
         },
         "start progress:first " + kDisconnect + " finish"},
    };
    for (const Row& row : rows) {
        StepRun run(row.pending, row.names, row.rollback);
        // Every row starts cleanly. All differences show up only in the events that drive
        // produces.
        EXPECT_EQ(0, run.started) << row.name;
        row.drive(run);
        EXPECT_EQ(row.events, run.parent->joined()) << row.name;
        EXPECT_EQ(0, liveSteps.load()) << row.name;
        // Every step request that was posted got its answer.
        EXPECT_EQ(run.answered, run.state->size()) << row.name;
    }
    // No RecordingHandler outlives its run.
    EXPECT_EQ(0, liveRecorders());
}

TEST(ComplexHandlerTest, FirstStepThatCannotBeSentEndsTheOperation)
{
    auto state = std::make_shared<CaptureState>();
    state->refusePost = true;
    Ref<RecordingHandler> parent(new RecordingHandler);
    parent->copy();
    StepsAgent agent;
    agent.async(parent.get(), nullptr);
    Steps* steps = nullptr;
    // A first step that cannot be posted makes run return -1. The parent still receives start, the
    // disconnect error and finish, and the handler is deleted.
    EXPECT_EQ(-1, agent.run(1, nullptr, state, 0, &steps));
    EXPECT_EQ("start " + kDisconnect + " finish", parent->joined());
    EXPECT_EQ(0, liveSteps.load());
}

TEST(ComplexHandlerTest, WithoutAPendingHandlerTheOperationIsRefused)
{
    auto state = std::make_shared<CaptureState>();
    StepsAgent agent;
    Steps* steps = nullptr;
    EXPECT_EQ(-6, agent.run(1, nullptr, state, 0, &steps));
    EXPECT_EQ(nullptr, steps);
    EXPECT_EQ(0u, state->size());
    // The refusal is also kept as the agent's last error.
    EXPECT_EQ(-6, agent.getLastError().code);
}

TEST(ComplexHandlerTest, ReportErrorAndForwarding)
{
    struct Failing : public Steps {
        using Steps::Steps;
        // The "%s" comes back verbatim in the expected outcome, so the message is not expanded as
        // a format.
        int nextStep() override { return reportError(42, "no cache %s"); }
    };
    Ref<RecordingHandler> parent(new RecordingHandler);
    parent->copy();
    KRATmpRequestContext options;
    options.handler = parent.get();
    options.log = true;
    Failing* failing = new Failing(&options, 1, nullptr, nullptr, 0);
    EXPECT_EQ(nullptr, options.handler);
    // start returns kErrorReported when nextStep reports an error, and the parent has already got
    // its full start, error, finish sequence.
    EXPECT_EQ(KRARequestComplexHandler::kErrorReported, failing->start());
    EXPECT_EQ("start error:42:no cache %s finish", parent->joined());
    EXPECT_EQ(0, liveSteps.load());
}

namespace {

// Answers every step request ok from a thread of its own, as a loop thread
// would, and gives that answer a moment to arrive before post returns: the
// answer then comes while start() is still running on the caller's thread.
class EagerConnection : public CaptureConnection {
public:
    // Shared by every copy of the connection and every answering thread. delivered lets post see
    // that its own answer has arrived.
    struct Answers {
        std::mutex lock;
        std::condition_variable answered;
        std::vector<std::thread> threads;
        int delivered = 0;
    };
    EagerConnection(std::shared_ptr<CaptureState> state, std::shared_ptr<Answers> answers)
        : CaptureConnection(state), m_state(state), m_answers(answers)
    {}
    // A copy shares state and answers, so answers from copied connections are joined and counted
    // in one place.
    KRAConnection* copy() const override { return new EagerConnection(m_state, m_answers); }
    int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id) override
    {
        // Only locals from here on: the answer may end the request, and
        // with it this connection, while post still waits.
        std::shared_ptr<CaptureState> state = m_state;
        std::shared_ptr<Answers> answers = m_answers;
        // The captured message's index, taken before posting, so the thread answers exactly this
        // request.
        size_t index = state->size();
        int rc = CaptureConnection::post(message, handler, id);
        if (rc != 0)
            return rc;
        std::unique_lock<std::mutex> guard(answers->lock);
        int before = answers->delivered;
        answers->threads.emplace_back([state, answers, index] {
            replyTo(*state, index, "data{vem{ok}}");
            std::lock_guard<std::mutex> done(answers->lock);
            ++answers->delivered;
            answers->answered.notify_all();
        });
        // Waits up to 10 ms for the answer. When it arrives in time, the reply is handled before
        // start returns; a timeout only loses the overlap for that round.
        answers->answered.wait_for(guard, std::chrono::milliseconds(10),
                                   [&] { return answers->delivered != before; });
        return 0;
    }

private:
    std::shared_ptr<CaptureState> m_state;
    std::shared_ptr<Answers> m_answers;
};

// One step sent on an EagerConnection.
class EagerStep : public KRARequestComplexHandler {
public:
    EagerStep(KRATmpRequestContext* options, std::shared_ptr<CaptureState> state,
              std::shared_ptr<EagerConnection::Answers> answers)
        : KRARequestComplexHandler(options, 1, nullptr), m_state(state), m_answers(answers)
    {
        ++liveSteps;
    }
    ~EagerStep() override { --liveSteps; }
    int nextStep() override
    {
        // Once step 1 has been sent, nothing is pending, and the handler finishes.
        if (!requireInit(1)) {
            userFinish();
            return 0;
        }
        PingAgent agent(nullptr);
        agent.connect(new EagerConnection(m_state, m_answers))->async(this, nullptr);
        return agent.ping();
    }

private:
    std::shared_ptr<CaptureState> m_state;
    std::shared_ptr<EagerConnection::Answers> m_answers;
};

} // namespace

TEST(ComplexHandlerTest, StepAnsweredBeforeStartReturnedGivesOneOutcome)
{
    // The overlap depends on thread timing, so the check is repeated over 40 rounds to hit it
    // often.
    for (int round = 0; round < 40; ++round) {
        auto state = std::make_shared<CaptureState>();
        auto answers = std::make_shared<EagerConnection::Answers>();
        Ref<RecordingHandler> parent(new RecordingHandler);
        parent->copy();
        KRATmpRequestContext options;
        options.handler = parent.get();
        EXPECT_EQ(0, (new EagerStep(&options, state, answers))->start());
        // Joins the answering threads so every answer has been delivered before the log is
        // compared.
        for (std::thread& thread : answers->threads)
            thread.join();
        // Even when the answer arrives while start is still running, the parent sees exactly one
        // start, one outcome and one finish.
        ASSERT_EQ("start ok finish", parent->joined()) << "round " << round;
        EXPECT_EQ(0, liveSteps.load());
    }
    EXPECT_EQ(0, liveRecorders());
}
