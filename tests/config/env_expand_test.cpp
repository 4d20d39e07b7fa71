/*
 * These tests fix the rules for replacing $NAME, ${NAME} and ${NAME:-default} in a text. Most use
 * a map in place of the environment, so unset, empty and non-UTF-8 values can be given directly;
 * the last one reads the process environment.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/env_expand.h"
#include "support/env_guard.h"

using orvo::config::expand_env;

namespace {

// A name missing from the map gives nullopt, meaning unset, which is not the same as an empty
// value.
std::expected<std::string, std::string> expand(const std::string& text, const std::map<std::string, std::string>& env) {
    return expand_env(text, [&env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace

TEST(EnvExpand, Cases) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> env;
        std::string expect;
    };
    // The default is used only when the name is unset, so an empty value stays empty, unlike the
    // shell's ":-". It starts after the first ":-" and ends at the first closing brace: "a}b}"
    // gives "a" followed by "b}". With nothing before ":-" the whole body is the name.
    const std::vector<Case> cases = {
        {"plain text", {}, "plain text"},
        {"a$$b", {}, "a$b"},
        {"$$X", {{"X", "v"}}, "$X"},
        {"${X:-d}", {}, "d"},
        {"${X:-d}", {{"X", ""}}, ""},
        {"${X:-d}", {{"X", "val"}}, "val"},
        {"${X:-a}b}", {}, "ab}"},
        {"${X:-}", {}, ""},
        {"${X:-a:-b}", {}, "a:-b"},
        {"${X}", {{"X", "v"}}, "v"},
        {"$X/y", {{"X", "v"}}, "v/y"},
        {"$X_1-z", {{"X_1", "v"}}, "v-z"},
        {"$ alone", {}, "$ alone"},
        {"end$", {}, "end$"},
        {"$-x", {}, "$-x"},
        {"${unclosed", {}, "${unclosed"},
        {"${:-v}", {{":-v", "odd"}}, "odd"},
        {"${X:-$Y}", {}, "$Y"},  // defaults are not scanned again
        {"${X}", {{"X", "$Y"}}, "$Y"},  // nor are values
        {"\"${APP_BASE_URL:-http://localhost:27895}\"", {}, "\"http://localhost:27895\""},
        {"${X:-d}", {{"X", std::string("\xff")}}, "d"},  // not UTF-8 counts as unset
    };
    for (const auto& c : cases) {
        auto r = expand(c.text, c.env);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.expect) << c.text;
    }
}

TEST(EnvExpand, Failures) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> env;
        std::string error;
    };
    // Without a default, one bad reference fails the whole text. A non-UTF-8 value, which a
    // default would cover, gets its own message here with the bad byte escaped.
    const std::vector<Case> cases = {
        {"${X}", {}, "error looking key 'X' up: environment variable not found"},
        {"$X", {}, "error looking key 'X' up: environment variable not found"},
        {"${:-v}", {}, "error looking key ':-v' up: environment variable not found"},
        {"a ${X} b", {{"X", std::string("a\xff")}},
         "error looking key 'X' up: environment variable was not valid unicode: \"a\\xFF\""},
    };
    for (const auto& c : cases) {
        auto r = expand(c.text, c.env);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(EnvExpand, ReadsTheProcessEnvironment) {
    orvo::test::EnvGuard env;
    env.set("ORVO_TEST_EXPAND", "here");
    env.unset("ORVO_TEST_EXPAND_UNSET");
    // With no lookup argument, names come from the process environment.
    EXPECT_EQ(expand_env("${ORVO_TEST_EXPAND}:${ORVO_TEST_EXPAND_UNSET:-none}").value(), "here:none");
}
