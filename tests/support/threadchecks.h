// Included by the suites of format clients that queue the editor's calls for the host's UI
// thread: every call into the host must leave from the thread the host expects it on, so a
// thread-role check (zorbel/core/threadcheck.h) that fired anywhere in the test process fails it.
#pragma once

#include <gtest/gtest.h>

#include "zorbel/core/threadcheck.h"

namespace zbtest {

class ThreadChecksStaySilent : public testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(zorbel::threadCheckFailures(), 0u) << "a call into the host left from a thread it does not expect";
  }
};

inline testing::Environment* const threadChecksStaySilent =
    testing::AddGlobalTestEnvironment(new ThreadChecksStaySilent);

}  // namespace zbtest
