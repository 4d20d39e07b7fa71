// Dependency references' bare names and marketplace test, and the version
// comparison of updates, over tables.
#include <gtest/gtest.h>

#include <string>

#include "qapp/artifact_version.h"
#include "qapp/dep_refs.h"

namespace orvo::qapp {
namespace {

TEST(DepRefs, BareNameAndMarketplaceReference) {
    struct Case {
        std::string ref, bare;
        bool marketplace;
    };
    const Case cases[] = {
        {"@acme/skills/web-search", "web-search", true},
        {"@acme/skills/web-search@2", "web-search", true},
        {"@acme/skills/notes", "notes", true},
        {"@acme", "@acme", true},
        {"@acme@1.0", "@acme", true},
        {"@a/b/", "", true},
        {"web-search", "web-search", false},
        {"SKIL-AB12-CD34", "SKIL-AB12-CD34", true},
        {"WORK-AB12-CD34", "WORK-AB12-CD34", true},
        {"AGNT-x", "AGNT-x", true},
        {"PLUG-", "PLUG-", true},
        {"skil-ab12-cd34", "skil-ab12-cd34", false},
        {"APPS-AB12-CD34", "APPS-AB12-CD34", false},
        {"COLL-AB12-CD34", "COLL-AB12-CD34", false},
        {"CONN-AB12-CD34", "CONN-AB12-CD34", false},
        {"SKIL", "SKIL", false},
        {"", "", false},
        {"a/b@c", "a/b@c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(dep_bare_name(c.ref), c.bare);
        EXPECT_EQ(is_marketplace_ref(c.ref), c.marketplace);
    }
}

TEST(ArtifactVersion, NewerByPrecedenceThenBuildElseByDifference) {
    struct Case {
        const char *local, *remote;
        bool newer;
    };
    // Parseable versions follow semantic versioning, where 1.10.0 exceeds 1.2.0 and a pre-release
    // comes before its release. Build metadata, which that standard ignores, breaks ties here: +2
    // is below +10, and +1 is below +01. If either side does not parse, as with "v2.0.0", "1.0" or
    // a leading space, a different text counts as newer, so "01.0.0" is updated to "1.0.0".
    const Case cases[] = {
        {"1.2.0", "1.10.0", true},
        {"1.10.0", "1.2.0", false},
        {"1.2.0", "1.2.0", false},
        {"1.2.0", "1.0.0-beta", false},
        {"1.0.0-beta", "1.0.0", true},
        {"1.0.0-alpha", "1.0.0-alpha.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        {"1.0.0-2", "1.0.0-10", true},
        {"1.0.0", "1.0.0+1", true},
        {"1.0.0+2", "1.0.0+10", true},
        {"1.0.0+01", "1.0.0+1", false},
        {"1.0.0+1", "1.0.0+01", true},
        {"1.0.0+9", "1.0.0+a", true},
        {"1.0.0+a", "1.0.0+a.1", true},
        {"2.0.0", "v2.0.0", true},
        {"v2.0.0", "v2.0.0", false},
        {"", "1.0.0", true},
        {"1.0", "1.0", false},
        {"1.0.0", " 1.0.0", true},
        {"01.0.0", "1.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " -> " + c.remote);
        EXPECT_EQ(is_newer_version(c.local, c.remote), c.newer);
    }
}

}  // namespace
}  // namespace orvo::qapp
