// When the advisor registry reloads after changes: a second after the last
// relevant change of a burst, once; and which changes are relevant.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "agent/routing/advisor_debounce.h"

namespace orvo::agent::routing {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadDebounce::Clock;

TEST(AdvisorDebounce, OneReloadASecondAfterTheLastChange) {
    const Clock::time_point t0{};
    ReloadDebounce d;
    EXPECT_FALSE(d.due());
    EXPECT_FALSE(d.take_due(t0 + 1h));

    // One save: due a second later, taken once.
    d.note_change(t0);
    EXPECT_EQ(d.due(), t0 + 1s);
    EXPECT_FALSE(d.take_due(t0 + 999ms));
    EXPECT_TRUE(d.take_due(t0 + 1s));
    EXPECT_FALSE(d.take_due(t0 + 2s));
    EXPECT_FALSE(d.due());

    // Two saves half a second apart: one reload, a second after the second.
    d.note_change(t0 + 10s);
    EXPECT_FALSE(d.take_due(t0 + 10s + 500ms));
    d.note_change(t0 + 10s + 500ms);
    EXPECT_FALSE(d.take_due(t0 + 11s));
    EXPECT_TRUE(d.take_due(t0 + 11s + 500ms));
    EXPECT_FALSE(d.take_due(t0 + 20s));

    // A change right at the start is not lost: it reloads too.
    ReloadDebounce fresh(250ms);
    fresh.note_change(t0);
    EXPECT_TRUE(fresh.take_due(t0 + 250ms));
}

TEST(AdvisorDebounce, OnlyChangesNamingAnAdvisorFileCount) {
    using Paths = std::vector<std::filesystem::path>;
    const std::pair<Paths, bool> cases[] = {
        {{"/d/advisors/x/ADVISOR.md"}, true},
        {{"/d/advisors/x/advisor.md"}, true},
        {{"/d/advisors/x/notes.md", "/d/advisors/x/Advisor.MD"}, true},
        {{"/d/advisors/x/notes.md"}, false},
        {{"/d/advisors/x/ADVISOR.md.swp"}, false},
        {{"/d/advisors/x"}, false},
        {{"/d/advisors/x/ADVISOR.md\xff"}, false},
        {{}, false},
    };
    for (const auto& [paths, want] : cases) {
        EXPECT_EQ(names_advisor_file(paths), want) << (paths.empty() ? "" : paths.back().string());
    }
}

}  // namespace
}  // namespace orvo::agent::routing
