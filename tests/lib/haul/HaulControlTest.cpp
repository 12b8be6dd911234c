// The driver of one haul and the ends' bookkeeping: the order of the steps
// of start with ends that log their calls, where each end's node, record and
// peer connector come from, whose error the control keeps, progress from the
// ends, and who frees which parameter record.
#include "lib/LibTestSupport.h"
#include "lib/haul/HaulTestSupport.h"

#include "lib/haul/DRAHaulConnector.h"
#include "lib/haul/DRAHaulControl.h"
#include "lib/haul/DRAHaulSerializerBaseLocal.h"
#include "lib/request/KRALocalNode.h"

#include <gtest/gtest.h>

#include <string>

using namespace kralibtest;

namespace {

enum class Step { None, Make, Create, Init };

// An end that logs "<name>.<call>" and fails at the step it was told to.
class LoggingEnd : public DRAHaulSerializerBaseLocal {
public:
    LoggingEnd(const std::string& name, std::string* log, Step failAt, int code)
        : m_name(name), m_log(log), m_failAt(failAt), m_code(code)
    {}

    int create() override
    {
        note("create");
        fthrowProgress("%s created", m_name.c_str());
        return failIf(Step::Create);
    }
    int init(KRANode* node, DRAHaulConnector* peer, DRAHaulSerializerBaseParams* params) override
    {
        note("init");
        if (failIf(Step::Init) != 0)
            return -1;
        return DRAHaulSerializerBaseLocal::init(node, peer, params);
    }
    int finish() override
    {
        note("finish");
        return -9; // ignored by the control
    }

private:
    void note(const std::string& call)
    {
        *m_log += (m_log->empty() ? "" : " ") + m_name + "." + call;
    }
    int failIf(Step step)
    {
        if (m_failAt != step)
            return 0;
        fsetLastError(m_code, "%s failed", m_name.c_str());
        return -1;
    }

    std::string m_name;
    std::string* m_log;
    Step m_failAt;
    int m_code;
};

class LoggingControl : public DRAHaulControl {
public:
    LoggingControl(Step serializerFails, Step deserializerFails)
        : m_serializerFails(serializerFails), m_deserializerFails(deserializerFails)
    {}

    int run() override
    {
        log += " run";
        fsetLastError(77, "left by run");
        return 5;
    }
    DRAHaulSerializerBase* makeSerializer() override
    {
        log += log.empty() ? "makeS" : " makeS";
        return make("S", m_serializerFails, 11);
    }
    DRAHaulSerializerBase* makeDeserializer() override
    {
        log += " makeD";
        return make("D", m_deserializerFails, 12);
    }

    std::string log;

private:
    DRAHaulSerializerBase* make(const std::string& name, Step failAt, int code)
    {
        return failAt == Step::Make ? nullptr : new LoggingEnd(name, &log, failAt, code);
    }

    Step m_serializerFails;
    Step m_deserializerFails;
};

struct ControlCase {
    const char* name;
    Step serializerFails;
    Step deserializerFails;
    const char* calls;
    int result;
    int errorCode; // the control's last error afterwards (0: untouched)
};

} // namespace

TEST(HaulControlTest, StepsOfStart)
{
    const ControlCase cases[] = {
        {"no serializer", Step::Make, Step::None, "makeS", -1, 0},
        {"no deserializer", Step::None, Step::Make, "makeS makeD S.finish", -1, 0},
        {"serializer create fails", Step::Create, Step::None,
         "makeS makeD S.create S.finish D.finish", -1, 11},
        {"deserializer create fails", Step::None, Step::Create,
         "makeS makeD S.create D.create S.finish D.finish", -1, 12},
        {"serializer init fails", Step::Init, Step::None,
         "makeS makeD S.create D.create S.init S.finish D.finish", -1, 11},
        {"deserializer init fails", Step::None, Step::Init,
         "makeS makeD S.create D.create S.init D.init S.finish D.finish", -1, 12},
        {"run", Step::None, Step::None,
         "makeS makeD S.create D.create S.init D.init run S.finish D.finish", 5, 77},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingControl control(c.serializerFails, c.deserializerFails);
        EXPECT_EQ(c.result, control.start(nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.calls, control.log);
        EXPECT_EQ(c.errorCode, control.getLastError().code);
        if (c.errorCode == 11 || c.errorCode == 12) {
            EXPECT_EQ(std::string(c.errorCode == 11 ? "S" : "D") + " failed",
                      control.getLastErrorStr());
        }
    }
}

TEST(HaulControlTest, EachEndGetsItsNodeItsRecordAndThePeersConnector)
{
    Ref<KRALocalNode> src(new KRALocalNode("src"));
    Ref<KRALocalNode> dst(new KRALocalNode("dst"));
    CountedParams srcParams(1);
    CountedParams dstParams(2);
    Ref<ProgressRecorder> progress(new ProgressRecorder);
    LoggingControl control(Step::None, Step::None);
    control.setProgressHandler(progress.get());

    ASSERT_EQ(5, control.start(src.get(), &srcParams, dst.get(), &dstParams));
    DRAHaulSerializerBase* serializer = control.getSerializer();
    DRAHaulSerializerBase* deserializer = control.getDeserializer();
    EXPECT_EQ(src.get(), serializer->haulNode());
    EXPECT_EQ(&srcParams, serializer->getParams());
    EXPECT_EQ(control.getDeserializerConnector(), serializer->peerConnector());
    EXPECT_EQ(dst.get(), deserializer->haulNode());
    EXPECT_EQ(&dstParams, deserializer->getParams());
    EXPECT_EQ(control.getSerializerConnector(), deserializer->peerConnector());
    EXPECT_EQ(serializer, control.getSerializerConnector()->serializer());

    // Both ends report to the handler the control had when it started.
    EXPECT_EQ((std::vector<std::string>{"S created", "D created"}), progress->texts());

    // One haul per control: nothing is made or finished again.
    control.log.clear();
    EXPECT_EQ(-1, control.start(src.get(), nullptr, dst.get(), nullptr));
    EXPECT_EQ("", control.log);
    EXPECT_EQ(serializer, control.getSerializer());
}

TEST(HaulControlTest, ParameterRecordsAndNodes)
{
    ASSERT_EQ(0, CountedParams::live());
    {
        // setParams owns: a second record frees the first, null frees it too.
        DRAHaulSerializerBaseLocal end;
        CountedParams* first = new CountedParams;
        end.setParams(first);
        end.setParams(first); // the same record again stays alive
        EXPECT_EQ(1, CountedParams::live());
        end.setParams(new CountedParams);
        EXPECT_EQ(1, CountedParams::live());
        end.setParams(nullptr);
        EXPECT_EQ(0, CountedParams::live());
        EXPECT_EQ(nullptr, end.getParams());
        end.setParams(new CountedParams); // freed with the end
    }
    EXPECT_EQ(0, CountedParams::live());

    CountedParams callers;
    {
        // A record given to init stays its caller's, and init with nulls
        // changes nothing.
        DRAHaulSerializerBaseLocal end;
        EXPECT_EQ(0, end.init(nullptr, nullptr, &callers));
        EXPECT_EQ(0, end.init(nullptr, nullptr, nullptr));
        EXPECT_EQ(&callers, end.getParams());
    }
    EXPECT_EQ(1, CountedParams::live());

    // A node given to init is held until another replaces it or the end goes.
    struct CountedNode : KRALocalNode {
        explicit CountedNode(bool* gone) : m_gone(gone) {}
        ~CountedNode() override { *m_gone = true; }
        bool* m_gone;
    };
    bool firstGone = false;
    bool secondGone = false;
    CountedNode* first = new CountedNode(&firstGone);
    CountedNode* second = new CountedNode(&secondGone);
    {
        DRAHaulSerializerBaseLocal end;
        end.init(first, nullptr, nullptr);
        first->destroy();
        EXPECT_FALSE(firstGone);
        end.init(second, nullptr, nullptr);
        EXPECT_TRUE(firstGone);
        second->destroy();
        EXPECT_FALSE(secondGone);
        Ref<KRANode> held(DRAHaulConnector(&end).getNode());
        EXPECT_EQ(second, held.get());
    }
    EXPECT_TRUE(secondGone);
}
