// Test fixture that fails a test which leaves more (or fewer) descriptors open
// than it found.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kratest {

class NoFdLeak : public ::testing::Test {
protected:
    void SetUp() override { m_openBefore = countOpenFds(); }
    void TearDown() override { EXPECT_EQ(m_openBefore, countOpenFds()) << "descriptor leak"; }

private:
    int m_openBefore = 0;
};

} // namespace kratest
