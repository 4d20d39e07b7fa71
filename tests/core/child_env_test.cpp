// The environment a child inherits: loader, shell and interpreter hooks are
// dropped whatever their letter case, everything else passes in the
// environment's own order.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "core/process.h"
#include "support/env_guard.h"

extern char** environ;

namespace orvo::core {
namespace {

TEST(ChildEnv, BlockedNamesTable) {
    struct Case {
        const char* name;
        bool blocked;
    };
    const Case cases[] = {
        {"LD_PRELOAD", true},
        {"ld_preload", true},
        {"Ld_Preload", true},
        {"MY_LD_PRELOAD", false},
        {"LD_", true},
        {"LD", false},
        {"DYLD_X", true},
        {"DYLD", false},
        {"BASH_FUNC_greet%%", true},
        {"BASH_FUN", false},
        {"PYTHONPATH", true},
        {"env", true},
        {"PYTHONHOME", false},
        {"NODE_PATH", false},
        {"PATH", false},
        {"IFS", true},
        {"BASH_ENV", true},
        {"NODE_OPTIONS", true},
        {"PERL5DB", true},
        {"CDPATH", true},
        {"GLOBIGNORE", true},
        {"PROMPT_COMMAND", true},
        {"SHELLOPTS", true},
        {"BASHOPTS", true},
        {"PYTHONSTARTUP", true},
        {"RUBYOPT", true},
        {"RUBYLIB", true},
        {"PERL5OPT", true},
        {"PERL5LIB", true},
        {"LD_AUDIT", true},
        {"HOME", false},
        {"ENVIRONMENT", false},
        // Characters whose Unicode upper case is ASCII cannot smuggle a name.
        {"\xC4\xB1"
         "fs",
         true},  // dotless i: IFS
        {"PYTHON\xEF\xAC\x86"
         "ARTUP",
         true},  // the "st" ligature: PYTHONSTARTUP
        {"\xC3\xA9nv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blocked_env_name(c.name), c.blocked) << c.name;
    EXPECT_EQ(blocked_env_names().size(), 22u);
}

TEST(ChildEnv, FiltersTheProcessEnvironmentInOrder) {
    test::EnvGuard env;
    env.set("LD_PRELOAD", "/tmp/evil.so");
    env.set("ld_library_path", "/tmp");
    env.set("BASH_FUNC_greet%%", "() { echo hi; }");
    env.set("ORVO_CHILD_ENV_KEPT", "yes");
    env.set("PYTHONPATH", "/tmp/py");
    env.set("NODE_PATH", "/tmp/node");
    const auto pairs = build_child_env();
    auto has = [&](const std::string& name) {
        return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
    };
    EXPECT_FALSE(has("LD_PRELOAD"));
    EXPECT_FALSE(has("ld_library_path"));
    EXPECT_FALSE(has("BASH_FUNC_greet%%"));
    EXPECT_FALSE(has("PYTHONPATH"));
    EXPECT_TRUE(has("NODE_PATH"));
    EXPECT_TRUE(has("PATH"));
    auto kept =
        std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "ORVO_CHILD_ENV_KEPT"; });
    ASSERT_NE(kept, pairs.end());
    EXPECT_EQ(kept->second, "yes");
    // The environment's own order: what the C library lists, less the
    // dropped names.
    std::vector<std::string> listed;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = entry.substr(0, eq);
        if (!is_blocked_env_name(name)) listed.push_back(name);
    }
    std::vector<std::string> got;
    for (const auto& p : pairs) got.push_back(p.first);
    EXPECT_EQ(got, listed);
}

}  // namespace
}  // namespace orvo::core
