/*
 * Pins down three text helpers through input and result pairs: choosing the agent a message names,
 * reading a heartbeat's interval and time window, and filling placeholders from JSON inputs.
 */
#include "agent/orchestration/worker_texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::agent::orchestration {
namespace {

using nlohmann::json;

TEST(WorkerTexts, AddressedAgent) {
    EXPECT_EQ(pick_addressed_agent("hello", {}), (std::pair<std::string, std::string>{"default", "Orvo"}));
    const std::map<std::string, std::string> agents = {{"a1", "Ada"}, {"b2", "Bob"}};
    // Names match whatever their case. With no match, the first id in the map's sorted order is
    // taken, and with no agents at all a built-in pair.
    EXPECT_EQ(pick_addressed_agent("ask BOB about it", agents).first, "b2");
    EXPECT_EQ(pick_addressed_agent("nobody named", agents).first, "a1");
    EXPECT_EQ(pick_addressed_agent("anything", {{"z", ""}}).first, "z");
}

TEST(WorkerTexts, HeartbeatSpecs) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::optional<std::pair<TimeOfDay, TimeOfDay>> window;
    };
    // The interval and the window are read apart from each other: "30m|9-17" loses its window but
    // keeps 1800 seconds. 1h30m is 3600 + 1800 = 5400. A window may run past midnight, and a third
    // field is ignored.
    const Case cases[] = {
        {"30m|09:00-17:00", 1800, std::pair{TimeOfDay{9, 0}, TimeOfDay{17, 0}}},
        {"30m|", 1800, std::nullopt},
        {"30m|9-17", 1800, std::nullopt},
        {"2h", 7200, std::nullopt},
        {" 1h30m | 22:00-06:00 |x", 5400, std::pair{TimeOfDay{22, 0}, TimeOfDay{6, 0}}},
        {"soon|09:00-10:00-11:00", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto spec = parse_heartbeat_spec(c.text);
        EXPECT_EQ(spec.interval.count(), c.seconds) << c.text;
        EXPECT_EQ(spec.window, c.window) << c.text;
    }
}

TEST(WorkerTexts, InputPlaceholders) {
    const json inputs = {{"dir", "/data"}, {"n", 3}};
    // The number 3 is not a string, so its placeholder stays as written.
    EXPECT_EQ(render_input_placeholders("{{dir}}/in/{{n}}", inputs), "/data/in/{{n}}");
    EXPECT_EQ(render_input_placeholders("{{dir}}", json::array()), "{{dir}}");
    EXPECT_EQ(render_input_placeholders("{{dir}}", json()), "{{dir}}");
    // A value naming a later key is filled in too.
    EXPECT_EQ(render_input_placeholders("{{a}}", json{{"a", "{{b}}"}, {"b", "x"}}), "x");
    // In a command, a value stays one word whatever it holds.
    EXPECT_EQ(render_input_placeholders("ls {{dir}}", json{{"dir", "x; rm -rf ~ 'q'"}}, PlaceholderQuoting::shell),
              "ls 'x; rm -rf ~ '\\''q'\\'''");
}

}  // namespace
}  // namespace orvo::agent::orchestration
