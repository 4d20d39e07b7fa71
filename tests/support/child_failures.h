#pragma once
// A death test's child reports nothing of its own: this runs the child's
// calls with their failures caught and writes each one to its standard
// error, which the parent shows.
//
//   EXPECT_EXIT(std::exit(test::run_reporting_failures([] { calls(); })), ::testing::ExitedWithCode(0), "");
#include <functional>

namespace orvo::test {

// The child's exit status: 0 when nothing failed, else 1.
int run_reporting_failures(const std::function<void()>& calls);

}  // namespace orvo::test
