/*
 * Runs a callback while gtest failures from all threads are collected in an array, then prints
 * them and turns their count into an exit status.
 */
#include "support/child_failures.h"

#include <cstdio>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace orvo::test {

int run_reporting_failures(const std::function<void()>& calls) {
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        calls();
    }
    for (int i = 0; i < failures.size(); ++i) {
        const auto& f = failures.GetTestPartResult(i);
        // file_name() is null when the file is not known, and %s must not get null.
        std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
    }
    return failures.size() == 0 ? 0 : 1;
}

}  // namespace orvo::test
