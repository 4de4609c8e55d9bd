// A recording host on which global set-up has run, as every command but
// global set-up expects.
#pragma once

#include <gtest/gtest.h>

#include "host/host_interface.h"
#include "recording_host.h"

namespace quiltra::test {

class GlobalSetUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FilterMain(CommandGlobalSetup, host.in(), host.out(), nullptr, nullptr), NoError);
        host.clearCalls();
    }
    void TearDown() override {
        if (host.in()->globalData != nullptr) {
            FilterMain(CommandGlobalSetdown, host.in(), host.out(), nullptr, nullptr);
        }
        EXPECT_TRUE(host.nothingLeaked());
    }

    RecordingHost host;
};

}  // namespace quiltra::test
