// Which active agents run degraded for want of a declared skill: the forms
// a reference is looked up by, the reason's text, the mark set, replaced
// and cleared, against a real skills loader's published skills too.
#include "agent/definitions/skill_dependencies.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/definitions/active_agents.h"
#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"
#include "tools/skills/loader.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;

// The configuration is created even for an empty skill list, because an agent without skills and
// an agent without a configuration are separate cases. A test that wants the latter resets it
// afterwards.
ActiveAgent agent_with(std::string id, std::vector<std::string> skills) {
    ActiveAgent a;
    a.id = id;
    a.name = "Agent " + id;
    a.config.emplace();
    a.config->skills = std::move(skills);
    return a;
}

// The reason is copied out while the read handle is still held. An unknown id makes at() throw,
// which fails the test.
std::optional<std::string> reason_of(ActiveAgents& agents, const std::string& id) {
    auto table = agents.agents.read();
    return table->at(id).degraded_reason;
}

TEST(SkillDependencies, LookupNames) {
    const struct {
        const char* reference;
        const char* name;
    } cases[] = {
        {"research", "research"},
        {"SKIL-AB12", "SKIL-AB12"},
        {"@acme/skills/research", "research"},
        {"@acme/skills/research@1.2.0", "research"},
        {"@acme/skills/", "@acme/skills/"},
        {"@solo", "solo"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(skill_lookup_name(c.reference), c.name) << c.reference;
}

TEST(SkillDependencies, MarksClearsAndKeeps) {
    ActiveAgents agents;
    {
        // The inner block gives back the write handle before the checks and reason_of() need the
        // same table.
        auto table = agents.agents.write();
        (*table)["a"] = agent_with("a", {"@acme/skills/research@2.0.0"});
        (*table)["b"] = agent_with("b", {"SKIL-X1", "writing", "maths"});
        (*table)["none"] = agent_with("none", {});
        (*table)["none"].degraded_reason = "missing skills: old";
        (*table)["bare"] = agent_with("bare", {});
        (*table)["bare"].config.reset();
    }
    test::LogCapture logs;

    // With no skills available every declared one is missing. The reason quotes each reference as
    // declared, version included, not the shorter name used for the lookup.
    check_agent_skill_dependencies(agents, std::set<std::string>{});
    EXPECT_EQ(reason_of(agents, "a"), "missing skills: @acme/skills/research@2.0.0");
    EXPECT_EQ(reason_of(agents, "b"), "missing skills: SKIL-X1, writing, maths");
    EXPECT_EQ(reason_of(agents, "none"), "missing skills: old") << "an emptied list keeps its mark";
    EXPECT_EQ(reason_of(agents, "bare"), std::nullopt);

    // "research" satisfies the reference to version 2.0.0, as versions are not compared. For b the
    // old reason is replaced by a shorter one, still in declared order.
    check_agent_skill_dependencies(agents, std::set<std::string>{"research", "writing"});
    EXPECT_EQ(reason_of(agents, "a"), std::nullopt);
    EXPECT_EQ(reason_of(agents, "b"), "missing skills: SKIL-X1, maths");

    // An install code is not resolved: only a skill of exactly that name does.
    check_agent_skill_dependencies(agents, std::set<std::string>{"research", "writing", "maths", "X1"});
    EXPECT_EQ(reason_of(agents, "b"), "missing skills: SKIL-X1");
    check_agent_skill_dependencies(agents, std::set<std::string>{"research", "writing", "maths", "SKIL-X1"});
    EXPECT_EQ(reason_of(agents, "b"), std::nullopt);

    const std::string text = logs.text();
    // The first check marks a and b, the second and third mark b again, which makes four. The
    // restored lines are a in the second check and b in the fourth; a is already clear in the
    // third and adds none.
    EXPECT_EQ(test::LogCapture::count(text, "agent degraded: unmet skill dependencies"), 4u) << text;
    EXPECT_EQ(test::LogCapture::count(text, "agent restored: all skill dependencies now met"), 2u) << text;
    EXPECT_NE(text.find("agent_id=b"), std::string::npos) << text;
}

TEST(SkillDependencies, OnlyUsableLoadedSkillsCount) {
    test::TempDir dir;
    const fs::path user = dir / "user";
    // The extra text goes right before the closing line of the front matter, so it must be empty
    // or end with a newline.
    auto write_skill = [&](const std::string& name, const std::string& extra) {
        fs::create_directories(user / name);
        test::write_bytes(user / name / "SKILL.md",
                          "---\nname: " + name + "\ndescription: " + name + " skill\n" + extra + "---\nDo it.\n");
    };
    write_skill("research", "");
    // Needs a skill that is nowhere: loaded, but degraded itself.
    write_skill("broken", "requires:\n  - name: orvo-no-such-skill\n");
    // The installed folder is never created; both skills come from the user's folder.
    tools::SkillLoader loader(dir / "installed", user);
    loader.load();
    auto snap = loader.snapshot();
    ASSERT_TRUE(snap);
    ActiveAgents agents;
    (*agents.agents.write())["a"] = agent_with("a", {"research", "broken"});

    // This form takes its skill names from the loader. Being loaded is not enough: research
    // counts, while broken is present but degraded and so is reported as missing.
    check_agent_skill_dependencies(agents, loader);
    auto broken = snap->find("broken");
    // If broken had not loaded at all, the reason would read the same. Its state is therefore
    // checked first, and anything but loaded and degraded fails the test.
    if (broken != snap->end() && broken->second.degraded) {
        EXPECT_EQ(reason_of(agents, "a"), "missing skills: broken");
    } else {
        ADD_FAILURE() << "the skill with an unmet need did not load as degraded";
    }
}

}  // namespace
}  // namespace orvo::agent
