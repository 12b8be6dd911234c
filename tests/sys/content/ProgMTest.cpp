// Program execution, which has no local implementation on this node: the
// system factory's program management answers -1 and runs nothing.
#include "lib/clients-content/KRAProgMExecParams.h"
#include "sys/content/ProgM.h"
#include "sys/registration/KRASystemFactory.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ProgMFactory, MakesProgramManagement)
{
    std::unique_ptr<KRAProgManagement> progm(
        KRASystemFactory::getSystemFactory()->getProgManagement());
    ASSERT_NE(nullptr, progm);
    KRAProgMExecParams params;
    EXPECT_EQ(-1, progm->exec(0, params, nullptr));
}
