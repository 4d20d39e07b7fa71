// Whether an offered version counts as an update of the installed one.
#include <gtest/gtest.h>

#include "server/version_compare.h"

namespace orvo::server {
namespace {

TEST(IsNewerVersion, Cases) {
    struct Case {
        const char* current;
        const char* candidate;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.3", "1.10.0", true},  // numeric, not text order
        {"2.0.0", "1.9.9", false},
        {"1.2.3", "1.2.3", false},
        {"1.2.3", "1.2.4", true},
        {"1.2.3", "2.0.0", true},
        {"1.0.0-beta", "1.0.0", true},
        {"1.0.0", "1.0.0-beta", false},
        {"1.0.0-alpha", "1.0.0-alpha.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        {"1.0.0-beta.2", "1.0.0-beta.11", true},
        {"1.0.0-rc.1", "1.0.0-beta.11", false},
        {"1.0.0+1", "1.0.0+2", true},  // build metadata decides when all else is equal
        {"1.0.0+2", "1.0.0+1", false},
        {"1.0.0", "1.0.0+1", true},
        {"1.0.0+1", "1.0.0", false},
        {"1.0.0+1", "1.0.0+01", true},
        {"1.0.0+9", "1.0.0+a", true},
        {"1.0.0+5", "1.0.1", true},
        // Texts that are no semantic version are never an update.
        {"1.2", "1.3", false},
        {"1.3", "1.2", false},
        {"abc", "abc", false},
        {"1.0.0", "v1.0.1", false},
        {"1.0.0", " 1.0.1", false},
        {"1.0.0", "1.0.1 ", false},
        {"1.0.0", "01.0.1", false},
        {"1.0.0", "1.0.1-01", false},
        {"1.0.0", "1.0.1-", false},
        {"1.0.0", "1.0.1+", false},
        {"1.0.0", "1.0.1-a..b", false},
        {"1.0.0", "1.0.1.2", false},
        {"1.0.0", "1.0.x", false},
        {"1.0.0", "", false},
        {"", "1.0.0", false},
        {"1.0.0", "99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
    }
}

}  // namespace
}  // namespace orvo::server
