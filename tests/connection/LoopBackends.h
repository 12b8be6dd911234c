// The event loop's back ends as a test parameter: a suite instantiated with
// them runs every case once under epoll and once under select().
#pragma once

#include "connection/KRAEventLoop.h"

#include <gtest/gtest.h>

#include <string>

namespace kratest {

inline auto loopBackends()
{
    return ::testing::Values(KRAEventLoop::Backend::Epoll, KRAEventLoop::Backend::Select);
}

inline std::string backendName(const ::testing::TestParamInfo<KRAEventLoop::Backend>& info)
{
    return info.param == KRAEventLoop::Backend::Select ? "Select" : "Epoll";
}

} // namespace kratest
