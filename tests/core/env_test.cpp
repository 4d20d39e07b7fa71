#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "core/env.h"

namespace env = orvo::core::env;

TEST(Env, SetGetUnsetAndSnapshot) {
    const std::string name = "ORVO_TEST_ENV_VALUE";
    ASSERT_TRUE(env::unset(name));
    EXPECT_EQ(env::get(name), std::nullopt);
    EXPECT_EQ(env::get_or(name, "fallback"), "fallback");
    EXPECT_EQ(env::snapshot().count(name), 0u);

    ASSERT_TRUE(env::set(name, "a=b c"));
    EXPECT_EQ(env::get(name), "a=b c");
    EXPECT_EQ(env::snapshot().at(name), "a=b c");

    // Set to the empty text is still set.
    ASSERT_TRUE(env::set(name, ""));
    EXPECT_EQ(env::get(name), "");
    EXPECT_EQ(env::get_or(name, "fallback"), "");

    ASSERT_TRUE(env::unset(name));
    EXPECT_EQ(env::get(name), std::nullopt);
    EXPECT_TRUE(env::unset(name));  // already unset
}

TEST(Env, RefusesNamesAndValuesTheEnvironmentCannotHold) {
    const std::string nul_value("a\0b", 3);
    const std::string nul_name("ORVO\0X", 6);
    const auto einval = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(env::set("", "x").error(), einval);
    EXPECT_EQ(env::set("A=B", "x").error(), einval);
    EXPECT_EQ(env::set(nul_name, "x").error(), einval);
    EXPECT_EQ(env::set("ORVO_TEST_ENV_NUL", nul_value).error(), einval);
    EXPECT_EQ(env::unset("A=B").error(), einval);
    EXPECT_EQ(env::get(""), std::nullopt);
    // Neither a name with "=" nor one with NUL may find another variable.
    ASSERT_TRUE(env::set("ORVO_TEST_ENV_EQ", "a=b"));
    EXPECT_EQ(env::get("ORVO_TEST_ENV_EQ=a"), std::nullopt);
    EXPECT_EQ(env::get(std::string("ORVO_TEST_ENV_EQ\0x", 18)), std::nullopt);
    EXPECT_EQ(env::unset(std::string("ORVO_TEST_ENV_EQ\0x", 18)).error(), einval);
    EXPECT_EQ(env::get("ORVO_TEST_ENV_EQ"), "a=b");
    ASSERT_TRUE(env::unset("ORVO_TEST_ENV_EQ"));
}

TEST(Env, ADeferredValueWithAKnownPartIsReadWithoutWaitingWhereAsked) {
    const std::string name = "ORVO_TEST_ENV_DEFERRED";
    ASSERT_TRUE(env::set(name, "/old"));
    std::promise<std::optional<std::string>> later;
    env::set_deferred(name, later.get_future().share(), "/old:/known");
    EXPECT_TRUE(env::pending(name));
    EXPECT_EQ(env::get_known(name), "/old:/known");
    EXPECT_EQ(env::snapshot_known().at(name), "/old:/known");
    // get waits for the value.
    auto waited = std::async(std::launch::async, [&] { return env::get(name); });
    later.set_value("/old:/known:/shell");
    EXPECT_EQ(waited.get(), "/old:/known:/shell");
    EXPECT_FALSE(env::pending(name));
    EXPECT_EQ(env::get_known(name), "/old:/known:/shell");
    EXPECT_EQ(env::snapshot_known().at(name), "/old:/known:/shell");

    // A value that turns out to be none leaves the variable as it was.
    std::promise<std::optional<std::string>> none;
    env::set_deferred(name, none.get_future().share(), "/old");
    none.set_value(std::nullopt);
    EXPECT_EQ(env::get_known(name), "/old");
    EXPECT_EQ(env::get(name), "/old");
    // Names that cannot exist are never pending, and a plain variable is
    // known as it is.
    EXPECT_FALSE(env::pending("A=B"));
    EXPECT_EQ(env::get_known("A=B"), std::nullopt);
    ASSERT_TRUE(env::unset(name));
    EXPECT_FALSE(env::pending(name));
    EXPECT_EQ(env::get_known(name), std::nullopt);
}

// A withheld variable is read by name as before, but leaves the process
// environment and every listing that children's environments are made of.
TEST(Env, AWithheldVariableIsReadByNameButNeverListed) {
    const std::string name = "ORVO_TEST_WITHHELD_KEY";
    const std::string unset_name = "ORVO_TEST_WITHHELD_UNSET";
    ASSERT_TRUE(env::set(name, "s3cret-value"));
    ASSERT_TRUE(env::unset(unset_name));
    const std::string_view names[] = {name, unset_name, "not=valid"};
    EXPECT_EQ(env::withhold(names), std::vector<std::string>{name});

    EXPECT_EQ(env::get(name), "s3cret-value");
    EXPECT_EQ(env::get_known(name), "s3cret-value");
    EXPECT_EQ(env::get(unset_name), std::nullopt);
    EXPECT_EQ(std::getenv(name.c_str()), nullptr);
    EXPECT_EQ(env::snapshot().count(name), 0u);
    EXPECT_EQ(env::snapshot_known().count(name), 0u);
    for (const auto& [n, v] : env::entries()) EXPECT_NE(n, name);

    // A later set puts it back in the environment; a later unset ends it.
    ASSERT_TRUE(env::set(name, "again"));
    EXPECT_STREQ(std::getenv(name.c_str()), "again");
    EXPECT_EQ(env::snapshot().at(name), "again");
    ASSERT_TRUE(env::unset(name));
    EXPECT_EQ(env::get(name), std::nullopt);
    ASSERT_TRUE(env::set(name, "once more"));
    EXPECT_EQ(env::withhold(names), std::vector<std::string>{name});
    ASSERT_TRUE(env::unset(name));
    EXPECT_EQ(env::get(name), std::nullopt);
}
