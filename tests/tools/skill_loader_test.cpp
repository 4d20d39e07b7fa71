/*
 * Exercises skill loading from front matter parsing to live folder watching, on real files in a
 * temporary tree. The loader tests share one fixture with an installed, a user and a learned root,
 * and each loader made from it reads the same folders, so a second one stands for a restart that
 * finds the manifest the first left behind. Scan, dependency, catalog and resource tests call the
 * free functions beneath the loader directly. The reload gate is tested with made-up time points
 * instead of a clock, while the last test waits on a real watcher thread and so polls for its
 * results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tools/skills/dependencies.h"
#include "tools/skills/loader.h"
#include "tools/skills/prompt_sections.h"
#include "tools/skills/resources.h"
#include "tools/skills/scan.h"
#include "tools/skills/watcher.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a SKILL.md with its front matter. `extra` is pasted right before the closing `---`, so it
// must be empty or end in a newline, as in "priority: 5\n"; without one the closing marker would
// join the last field. The name is independent of the folder the file is put in, which the
// precedence test uses.
std::string skill_md(const std::string& name, const std::string& description = "A skill", const std::string& extra = "",
                     const std::string& body = "Instructions.") {
    return "---\nname: " + name + "\ndescription: " + description + "\n" + extra + "---\n" + body + "\n";
}

// `tmp` has to stay the first member: the three roots are initialized from it in declaration
// order. It also owns the tree, so loaders and watchers made in a test work on folders that exist
// only as long as this object.
struct Data {
    test::TempDir tmp;
    fs::path installed = tmp / "orvo/skills";
    fs::path user = tmp / "user/skills";
    fs::path learned = tmp / "learned/skills";
    Data() {
        fs::create_directories(installed);
        fs::create_directories(user);
        fs::create_directories(learned);
    }
    // Gives a new loader over the same roots on each call, with nothing loaded yet. Since the
    // manifest lives in the installed root, a later loader picks up what an earlier one wrote
    // there.
    std::shared_ptr<SkillLoader> loader() const {
        auto l = SkillLoader::create(installed, user);
        l->set_learned_dir(learned);
        return l;
    }
    // `dir` must lie below `tmp`, because the write goes through a path made relative to it.
    // `file` lets a test choose another spelling, a disabled marker or a staging name in place of
    // SKILL.md.
    void put(const fs::path& dir, const std::string& content, const std::string& file = "SKILL.md") const {
        fs::create_directories(dir);
        tmp.write(fs::relative(dir / file, tmp.path()).string(), content);
    }
};

TEST(SkillLoader, BuiltInTextsAreWholeInstructionDocuments) {
    // Each built-in text, in table order, with the size it is written to (the whole SKILL.md, front matter
    // included); a text may differ from it by at most 15%.
    struct Expected {
        std::string name;
        std::size_t size;
    };
    const std::vector<Expected> expected = {{"deep-research", 4098},
                                            {"context-compression", 9423},
                                            {"evaluation", 11730},
                                            {"brainstorming", 12558},
                                            {"orvo-onboarding", 5728}};
    const std::vector<std::string> sections = {"## When to Use", "## Method", "## Output Format", "## Quality Checks",
                                               "## Examples"};
    const auto& texts = builtin_skill_texts();
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].first);
        EXPECT_EQ(texts[i].first, expected[i].name);
        auto skill = parse_skill_front_matter(texts[i].second);
        ASSERT_TRUE(skill) << skill.error();
        EXPECT_EQ(skill->name, expected[i].name);
        EXPECT_FALSE(skill->description.empty());
        EXPECT_TRUE(skill->triggers.empty());
        if (expected[i].name == "orvo-onboarding") {
            ASSERT_TRUE(skill->metadata.contains("author") && skill->metadata.contains("version"));
            EXPECT_EQ(*skill->metadata.at("author"), nlohmann::json("orvo-official"));
            EXPECT_EQ(*skill->metadata.at("version"), nlohmann::json("1.0"));
        }
        // Both bounds are multiplied out, so integer division rounds nothing away. For 4098 bytes
        // the limits are 348330 and 471270 hundredths, which admits sizes from 3484 to 4712.
        EXPECT_GE(texts[i].second.size() * 100, expected[i].size * 85);
        EXPECT_LE(texts[i].second.size() * 100, expected[i].size * 115);
        auto split = split_front_matter(texts[i].second);
        ASSERT_TRUE(split);
        // `at` moves forward with each heading found, so the sections must appear in the listed
        // order and not merely be present. A missing heading leaves it where it was, and the later
        // ones are still checked.
        std::size_t at = 0;
        for (const auto& heading : sections) {
            auto found = split->second.find("\n" + heading + "\n", at);
            EXPECT_NE(found, std::string::npos) << heading;
            // `found` is the newline before the heading, so this lands on the heading's last
            // character. The newline after it stays available as the leading newline of a heading
            // on the very next line.
            if (found != std::string::npos) at = found + heading.size();
        }
    }
}

TEST(SkillLoader, ColdThenWarmStartWithFiveBuiltIns) {
    Data d;
    auto l = d.loader();
    l->load();
    EXPECT_EQ(l->count(), 5u);
    EXPECT_TRUE(fs::exists(l->manifest_path()));
    EXPECT_NE(l->catalog().find("## Available Skills (5)"), std::string::npos);
    auto builtin = l->get("evaluation", std::nullopt);
    ASSERT_TRUE(builtin);
    EXPECT_FALSE(builtin->content.empty());
    EXPECT_EQ(builtin->source, SkillSource::installed);

    // Added after the first load wrote the manifest, so the manifest and the disk now disagree by
    // one skill.
    d.put(d.user / "late", skill_md("late"));
    auto warm = d.loader();
    warm->load();  // from the manifest: the new folder is not seen yet
    EXPECT_EQ(warm->count(), 5u);
    // Compares with the disk and takes the new folder in. The third loader then counts six from a
    // plain load, which shows that the corrected manifest was also written back and not just held
    // in memory.
    warm->verify_manifest();
    EXPECT_EQ(warm->count(), 6u);
    auto again = d.loader();
    again->load();
    EXPECT_EQ(again->count(), 6u);
}

// Four sources offer the same name, `evaluation`: the agent's learned copy beats the user's, the
// user's beats the installed one, and the built-in text comes last. Removing the copies one after
// another at the end uncovers the next in line.
TEST(SkillLoader, PrecedenceOwnersAndDisabled) {
    Data d;
    d.put(d.installed / "deep" / "evaluation", skill_md("evaluation", "installed one"));
    // Lies below a folder that already has its own SKILL.md. The walk stops at such a folder, so
    // example skills inside a skill do not become skills themselves.
    d.put(d.installed / "deep" / "evaluation" / "examples", skill_md("hidden"));
    // The folder name differs from the skill name on purpose: overriding goes by the name in the
    // front matter.
    d.put(d.user / "eval-folder", skill_md("evaluation", "user one"));
    // The renamed marker keeps the skill known to the loader but switched off, so `get` still
    // returns it with `enabled` false, while the catalog leaves it out.
    d.put(d.user / "off", skill_md("off"), "SKILL.md.disabled");
    d.put(d.user / "mixed", skill_md("mixed"), "Skill.MD");
    d.put(d.user / "mac", skill_md("mac", "x", "platform: [macos]\n"));
    d.put(d.user / "broken", "no front matter");
    d.put(d.learned / "agent-a" / "evaluation", skill_md("evaluation", "learned one"));
    auto l = d.loader();
    l->load();
    EXPECT_EQ(l->get("evaluation", std::nullopt)->description, "user one");
    EXPECT_EQ(l->get("evaluation", "agent-a")->description, "learned one");
    EXPECT_EQ(l->get("evaluation", "agent-b")->description, "user one");
    EXPECT_FALSE(l->get("hidden", std::nullopt));
    EXPECT_FALSE(l->get("mac", std::nullopt));
    EXPECT_FALSE(l->get("broken", std::nullopt));
    auto off = l->get("off", std::nullopt);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    // The marker name is matched without regard to case, and the path keeps the spelling found on
    // disk. The body comes back without the newline that `skill_md` puts at its end.
    EXPECT_EQ(l->get("mixed", std::nullopt)->source_path, d.user / "mixed" / "Skill.MD");
    EXPECT_EQ(l->get("mixed", std::nullopt)->content, "Instructions.");
    // Without an agent the list holds shared skills only, so the copy learned by agent-a must not
    // show up here.
    for (const auto& s : l->list(std::nullopt)) EXPECT_FALSE(s.owner_agent_id) << s.name;
    // The agent's own skills get a catalog of their own after the shared one.
    const std::string mine = l->catalog_for("agent-a");
    EXPECT_TRUE(mine.starts_with(l->catalog() + "\n## Available Skills (1)\n\n- evaluation: learned one\n")) << mine;
    EXPECT_EQ(l->catalog_for("agent-b"), l->catalog());
    // Searches the whole catalog text, so the letters "off" may not occur in any other entry
    // either, not even inside a longer word.
    EXPECT_EQ(l->catalog().find("off"), std::string::npos);

    fs::remove_all(d.user / "eval-folder");
    l->reload();
    EXPECT_EQ(l->get("evaluation", std::nullopt)->description, "installed one");
    fs::remove_all(d.installed / "deep");
    l->reload();
    // With both folders gone only the built-in text is left, and that has no file behind it, hence
    // no source path.
    EXPECT_EQ(l->get("evaluation", std::nullopt)->source_path, std::nullopt);
}

// The cold load reads every root in one parallel pass: whatever the worker
// count, the manifest's bytes are the same, each fingerprint is that of the
// file on disk, and the parse failures are logged in root, then folder order.
TEST(SkillLoader, ColdLoadIsTheSameOnOneThreadAndOnMany) {
    Data d;
    // Paths whose parse must fail, collected in the order the log has to name them: installed ones
    // in walk order first, then the user's. The check below searches forward only, so the order of
    // insertion matters.
    std::vector<fs::path> broken;
    char buf[16];
    // Spreads 64 skills over four subtrees by `i % 4`. The seven with `i % 9 == 4` (4, 13, 22, 31,
    // 40, 49, 58) have no front matter, which leaves 57 that load.
    for (int i = 0; i < 64; ++i) {
        std::snprintf(buf, sizeof buf, "s%02d", i);
        const fs::path dir = d.installed / ("v" + std::to_string(i % 4)) / buf;
        d.put(dir, i % 9 == 4 ? std::string("no front matter") : skill_md(buf, "installed " + std::to_string(i)));
    }
    // Walked depth first in name order: v0/s00, v0/s04, ... then v1/...
    for (int v = 0; v < 4; ++v)
        for (int i = v; i < 64; i += 4)
            if (i % 9 == 4)
                broken.push_back(d.installed / ("v" + std::to_string(v)) /
                                 (std::snprintf(buf, sizeof buf, "s%02d", i), buf));
    // Seven of the 48 are broken, leaving 41. The first eight take the names s00 to s07, but u03
    // is broken and the installed s04 is broken too, so only six of them replace an installed
    // skill that loaded.
    for (int i = 0; i < 48; ++i) {
        std::snprintf(buf, sizeof buf, "u%02d", i);
        d.put(d.user / buf, i % 7 == 3 ? std::string("no front matter")
                                       : skill_md(i < 8 ? std::string("s0") + std::to_string(i) : buf));
        if (i % 7 == 3) broken.push_back(d.user / buf / "SKILL.md");
    }
    // The three agents use the same twenty names. All 60 stay apart in the manifest because its
    // keys carry the owner, as in `agent-2::l7`.
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 20; ++i)
            d.put(d.learned / ("agent-" + std::to_string(a)) / ("l" + std::to_string(i)),
                  skill_md("l" + std::to_string(i)));

    std::vector<std::string> manifests;
    for (std::size_t workers : {1u, 8u, 3u}) {
        SCOPED_TRACE(workers);
        set_skill_scan_workers(workers);
        std::string text;
        {
            test::LogCapture logs;
            auto l = d.loader();
            // A plain `load` would accept the manifest left by the previous worker count and scan
            // nothing. `reload` makes each round read the folders again.
            l->reload();
            text = logs.text();
        }
        // Each search starts at the end of the line matched before, so a failure logged out of
        // order is not found. After the last expected path one more search must fail, which rules
        // out extra failures.
        std::size_t at = 0;
        for (const auto& path : broken) {
            const auto found = text.find("failed to parse SKILL.md", at);
            ASSERT_NE(found, std::string::npos) << path;
            const auto line_end = text.find('\n', found);
            EXPECT_NE(text.substr(found, line_end - found).find(path.string()), std::string::npos) << path;
            at = line_end;
        }
        EXPECT_EQ(text.find("failed to parse SKILL.md", at), std::string::npos);
        auto bytes = core::read_file(d.installed / kSkillManifestName);
        ASSERT_TRUE(bytes);
        manifests.push_back(*bytes);
        auto manifest = parse_skill_manifest(*bytes);
        ASSERT_TRUE(manifest) << manifest.error();
        // Five built-ins, 57 installed, 41 user (6 of them replace installed ones), 60 learned.
        EXPECT_EQ(manifest->skills.size(), 5u + 57u + 41u - 6u + 60u);
        for (const auto& [key, e] : manifest->skills) {
            // Built-in skills have no file on disk to hash, so they are passed over.
            if (!e.source_path) continue;
            EXPECT_EQ(skill_file_hash(*e.source_path), e.content_hash) << key;
        }
        EXPECT_EQ(manifest->skills.at("s01").description, "A skill");  // the user's copy wins
        EXPECT_EQ(manifest->skills.at("agent-2::l7").owner_agent_id, "agent-2");
    }
    // The worker count is set through a free function and not per loader, so it would carry over
    // into later tests if it were not put back.
    set_skill_scan_workers(0);
    EXPECT_EQ(manifests[0], manifests[1]);
    EXPECT_EQ(manifests[0], manifests[2]);
}

// Below an installed root the subtrees are walked in parallel, yet the
// folders found (and their order) are those of one walk: a folder reached
// again through a link is found once, where the walk first meets it, and a
// link back to the root leads nowhere.
TEST(SkillScan, ParallelWalkFindsWhatOneWalkFinds) {
    Data d;
    d.put(d.installed / "b" / "one", skill_md("one"));
    d.put(d.installed / "b" / "deep" / "two", skill_md("two"));
    d.put(d.installed / "c" / "three", skill_md("three"));
    d.put(d.installed / "c" / "three" / "examples", skill_md("decoy"));
    // Sorts before `b`, so the walk reaches `deep` through this link first. `two` is therefore
    // reported under the link, and the real `b/deep` is skipped as already visited.
    fs::create_directory_symlink(d.installed / "b" / "deep", d.installed / "a-link-to-deep");
    fs::create_directory_symlink(d.installed, d.installed / "c" / "back-to-root");
    // Reached while still inside `b`, before the real `c`, so `three` is reported below this link.
    // On the way the walk also meets `back-to-root`, which must not start it over.
    fs::create_directory_symlink(d.installed / "c", d.installed / "b" / "z-link-to-c");
    fs::create_directories(d.installed / "empty");
    // The reference for the parallel scans below. The expected paths are spelled out first, so
    // that both walks agreeing on a wrong result would not pass.
    const auto one_walk = find_marker_dirs(d.installed);
    ASSERT_EQ(one_walk.size(), 3u);
    EXPECT_EQ(one_walk[0], d.installed / "a-link-to-deep" / "two");
    EXPECT_EQ(one_walk[1], d.installed / "b" / "one");
    EXPECT_EQ(one_walk[2], d.installed / "b" / "z-link-to-c" / "three");
    for (std::size_t workers : {1u, 4u}) {
        set_skill_scan_workers(workers);
        auto found = scan_skill_roots({{d.installed, SkillScanRoot::Layout::any_depth, SkillSource::installed}});
        ASSERT_EQ(found.size(), 1u);
        std::vector<fs::path> dirs;
        for (const auto& s : found[0]) dirs.push_back(*s.skill.base_dir);
        EXPECT_EQ(dirs, one_walk) << workers;
    }
    set_skill_scan_workers(0);
}

TEST(SkillLoader, OverrideWithUnreadableFileGetsNoBuiltInBody) {
    Data d;
    d.put(d.user / "evaluation", skill_md("evaluation", "mine"));
    auto l = d.loader();
    l->load();
    // Deleted after the load, so the skill is still known but its body can no longer be read. The
    // result must be an empty body: falling back to the built-in `evaluation` would present its
    // instructions under the user's description.
    fs::remove(d.user / "evaluation" / "SKILL.md");
    auto s = l->get("evaluation", std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->content, "");
}

// A higher priority goes first and equal priorities go by name, so `a` precedes `b` although it
// was written later. The third place is not checked, because `c` competes there with the built-in
// skills.
TEST(SkillLoader, ListOrderAndAppSkillOverlay) {
    Data d;
    d.put(d.user / "b", skill_md("b", "x", "priority: 5\n"));
    d.put(d.user / "c", skill_md("c"));
    d.put(d.user / "a", skill_md("a", "x", "priority: 5\n"));
    auto l = d.loader();
    l->load();
    std::vector<std::string> names;
    for (const auto& s : l->list(std::nullopt)) names.push_back(s.name);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "b");

    d.put(d.tmp / "app" / "skills" / "c", skill_md("c", "app one"));
    // Returns the names it added, and the same list is handed to `unload_app_skills` later. Until
    // then the app's `c` covers the user's, without changing the file below the user root.
    auto added = l->load_app_skills(d.tmp / "app");
    EXPECT_EQ(added, std::vector<std::string>{"c"});
    EXPECT_EQ(l->get("c", std::nullopt)->description, "app one");
    l->reload();  // a full load keeps the app's skill
    EXPECT_EQ(l->get("c", std::nullopt)->description, "app one");
    l->unload_app_skills(added);  // the displaced skill is back at once
    EXPECT_EQ(l->get("c", std::nullopt)->description, "A skill");
}

// Plain dependencies are reported first, then the versioned requirements in their listed order,
// joined by semicolons. `fmt` passes as a dependency since it exists, yet 2.0.0 fails `^1.2`,
// which stops before 2.0.0.
TEST(SkillDependencies, ProblemsInOrderAndRecomputed) {
    SkillMap map;
    Skill fmt;
    fmt.name = "fmt";
    fmt.version = "2.0.0";
    map.emplace("fmt", fmt);
    Skill s;
    s.name = "s";
    s.dependencies = {"a", "fmt"};
    s.requires_ = {{"x", "*"}, {"fmt", "^1.2"}};
    // A reason left from an earlier check. It must be replaced and not extended, and the second
    // check below must clear it once nothing is missing.
    s.degraded = "old reason";
    map.emplace("s", s);
    check_skill_dependencies(map, nullptr);
    EXPECT_EQ(map.at("s").degraded,
              "missing dependency: a; missing required skill: x; skill fmt version 2.0.0 does not satisfy ^1.2");
    map.at("s").dependencies = {};
    map.at("s").requires_ = {};
    check_skill_dependencies(map, nullptr);
    EXPECT_FALSE(map.at("s").degraded);
}

// Six skills go in and the heading counts four: the disabled one and the agent-owned one are left
// out. `acme-deploy` is counted but has no line of its own, as it is folded into the summary of
// its pack, `acme-tools (1)`.
TEST(SkillCatalog, SelectionPacksTriggersAndLimits) {
    SkillMap map;
    auto add = [&](const std::string& name, auto&& fill) {
        Skill s;
        s.name = name;
        s.description = "d";
        s.enabled = true;
        // Runs after the defaults are set, so a caller can override them, as `off` does with
        // `enabled`.
        fill(s);
        map.insert_or_assign(name, s);
    };
    EXPECT_EQ(skills_catalog_prompt(map), "");
    add("acme", [](Skill& s) { s.plugins = {{"acme-tools", "*", false}}; });
    add("acme-deploy", [](Skill& s) { s.plugins = {{"acme-tools", "*", false}}; });
    // Only `rain` is shown. The others add nothing to the name: one equals it apart from case, one
    // is blank and one begins with it.
    add("weather", [](Skill& s) { s.triggers = {"Weather", " ", "weather forecast", "rain"}; });
    add("off", [](Skill& s) { s.enabled = false; });
    add("mine", [](Skill& s) { s.owner_agent_id = "a1"; });
    add("long", [](Skill& s) { s.description = std::string(251, 'x'); });
    const std::string c = skills_catalog_prompt(map);
    EXPECT_TRUE(c.starts_with("## Available Skills (4)\n\n- acme: d\n- long: ")) << c;
    EXPECT_NE(c.find("- weather (rain): d\n"), std::string::npos);
    // The 251-character description is cut and closed with an ellipsis, with at least 249 of its
    // characters kept.
    EXPECT_NE(c.find(std::string(249, 'x') + "…\n"), std::string::npos);
    EXPECT_EQ(c.find("acme-deploy:"), std::string::npos);
    EXPECT_NE(c.find("acme-tools (1).\n"), std::string::npos);
    EXPECT_TRUE(c.ends_with("then follow its instructions."));

    // Written out in full, each line would take about 115 bytes, so 200 skills would need some
    // 23,000. The catalog must stay below 8400 and say that there are more to discover.
    SkillMap many;
    for (int i = 0; i < 200; ++i) {
        Skill s;
        s.name = "skill-" + std::to_string(1000 + i);
        s.description = std::string(100, 'y');
        s.enabled = true;
        many.emplace(s.name, s);
    }
    const std::string big = skills_catalog_prompt(many);
    EXPECT_NE(big.find(" more — find them with skill(action: \"discover\""), std::string::npos);
    EXPECT_LT(big.size(), 8400u);
}

TEST(SkillResources, ListAndContainment) {
    test::TempDir tmp;
    Skill s;
    s.name = "r";
    s.base_dir = tmp / "skill";
    tmp.write("skill/SKILL.md", "x");
    tmp.write("skill/scripts/run.sh", "echo");
    tmp.write("skill/.hidden", "x");
    tmp.write("skill/manifest.json", "{}");
    tmp.write("outside.txt", "secret");
    // A link inside the skill folder whose target lies outside. It is listed by name like a normal
    // file, but reading it is refused, so the check has to follow the link and not just look at
    // the path text.
    fs::create_symlink(tmp / "outside.txt", tmp / "skill" / "link.txt");
    auto files = list_skill_resources(s);
    // Sorted here so that the comparison does not depend on the order in which the directory is
    // read.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"link.txt", "scripts/run.sh"}));
    EXPECT_EQ(read_skill_resource(s, "scripts/run.sh").value(), "echo");
    // Any `..` in the text is refused, even in `a/../b`, which would stay inside, and in
    // `notes..txt`, where it is part of a file name. The absolute path and the link get the same
    // message.
    for (const char* bad : {"../outside.txt", "a/../b", "notes..txt", "/etc/hosts", "link.txt"})
        EXPECT_EQ(read_skill_resource(s, bad).error(), "path traversal not allowed") << bad;
    // One byte above the limit, the smallest size that has to be refused.
    tmp.write("skill/big.bin", std::string(kMaxSkillResourceBytes + 1, 'b'));
    EXPECT_EQ(read_skill_resource(s, "big.bin").error(), "file too large");
    Skill none;
    EXPECT_EQ(read_skill_resource(none, "x").error(), "skill has no resource directory");
}

TEST(SkillsWatcherRules, RelevanceBelowTheRootOnly) {
    // The root itself lies below a folder named `scripts`. Were the whole path examined,
    // `a/notes.txt` would count as a script; only the part below the root may decide.
    const fs::path root = "/data/scripts/orvo/skills";
    struct Case {
        std::string path;
        bool relevant;
    };
    const Case cases[] = {
        {"/data/scripts/orvo/skills/.skill-manifest.json", false},
        {"/data/scripts/orvo/skills/.skill-manifest.123.0.tmp", false},
        {"/data/scripts/orvo/skills/a/notes.txt", false},
        {"/data/scripts/orvo/skills/a/Skill.MD", true},
        {"/data/scripts/orvo/skills/a/SKILL.md.disabled", false},
        {"/data/scripts/orvo/skills/a/scripts/run.sh", true},
        {"/data/scripts/orvo/skills/p/x.qapp", true},
        {"/data/scripts/orvo/skills/a/references/r.md", true},
        {"/elsewhere/SKILL.md", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_relevant_skill_change(root, c.path), c.relevant) << c.path;
}

TEST(SkillsWatcherRules, GateSchedulesInsteadOfDropping) {
    using TP = SkillsReloadGate::TimePoint;
    TP t0{};
    // The gate takes its creation time as the start of the one-second spacing, which is why the
    // first rebuild below waits until `t0 + 1s`.
    SkillsReloadGate gate(t0);
    // Nothing pending: nothing to do.
    EXPECT_FALSE(gate.poll(t0 + 5s, false).reload);
    // Two changes 0.4 s apart in the first second: one rebuild, after the
    // quiet period and the one-second spacing.
    gate.note_change(t0 + 100ms, {});
    gate.note_change(t0 + 500ms, {});
    // The last change was at 500 ms and 300 ms of quiet are required, so the gate names 800 ms as
    // the next time to ask. At 800 ms the spacing still holds it, and it names 1 s.
    auto d = gate.poll(t0 + 600ms, false);
    EXPECT_FALSE(d.reload);
    EXPECT_EQ(d.next, t0 + 800ms);
    d = gate.poll(t0 + 800ms, false);
    EXPECT_FALSE(d.reload);
    EXPECT_EQ(d.next, t0 + 1s);
    EXPECT_TRUE(gate.poll(t0 + 1s, false).reload);
    EXPECT_FALSE(gate.poll(t0 + 1100ms, false).reload);
    // During an install: held, then one rebuild when the flag clears.
    gate.note_change(t0 + 3s, {});
    EXPECT_FALSE(gate.poll(t0 + 4s, true).reload);
    EXPECT_TRUE(gate.poll(t0 + 4s, false).reload);
}

TEST(SkillsWatcherRules, OverlappingInstallPausesHoldUntilTheLastEnds) {
    Data d;
    auto l = d.loader();
    EXPECT_FALSE(l->install_in_progress());
    // Held in an optional so that it can be ended by hand before the second one, which scoped
    // objects alone would not allow. A simple on/off flag would be cleared at that point; the
    // loader has to keep count.
    std::optional<SkillLoader::InstallPause> first = l->pause_for_install();
    {
        auto second = l->pause_for_install();
        EXPECT_TRUE(l->install_in_progress());
        first.reset();  // the first install ends while the second still swaps files
        EXPECT_TRUE(l->install_in_progress());
    }
    EXPECT_FALSE(l->install_in_progress());
}

TEST(SkillsWatcherRules, StormPausesThenReloadsOnce) {
    using TP = SkillsReloadGate::TimePoint;
    TP t0{};
    SkillsReloadGate gate(t0);
    TP t = t0;
    int reloads = 0;
    // Changes come every 2 s and each is polled after its 300 ms of quiet, so spacing never delays
    // one. Nineteen reload, and the twentieth, 38 s after the first, starts the pause instead.
    for (int i = 0; i < 20; ++i) {
        t += 2s;
        gate.note_change(t, {"/x/SKILL.md"});
        if (gate.poll(t + 300ms, false).reload) ++reloads;
    }
    EXPECT_EQ(reloads, 19);
    EXPECT_TRUE(gate.paused(t + 1s));
    // Arrives during the pause and is kept. The poll at 20 s would otherwise be due, so only the
    // pause stops it, and the one after 300 s delivers it.
    gate.note_change(t + 10s, {});
    EXPECT_FALSE(gate.poll(t + 20s, false).reload);
    EXPECT_TRUE(gate.poll(t + 300s + 300ms, false).reload);  // the pending change, once
    EXPECT_FALSE(gate.pending());
    // A window older than 60 s starts the count again.
    SkillsReloadGate g2(t0);
    g2.note_change(t0 + 61s, {});
    EXPECT_TRUE(g2.poll(t0 + 62s, false).reload);
}

using orvo::test::eventually;

TEST(SkillsWatcherLive, FolderMovedInRenameToDisabledAndQuietFiles) {
    Data d;
    d.put(d.user / "keep", skill_md("keep"));
    auto l = d.loader();
    l->load();
    auto w = start_skills_watcher(l);
    ASSERT_TRUE(w);
    // A finished folder moved in.
    d.put(d.tmp / "stage" / "moved", skill_md("moved"));
    // Staged in the same temporary tree and then renamed, so the folder appears in the watched
    // root complete, with no separate event for writing its SKILL.md. The watcher has to look
    // inside a folder that arrives this way.
    fs::rename(d.tmp / "stage" / "moved", d.user / "moved");
    ASSERT_TRUE(eventually([&] { return l->get("moved", std::nullopt).has_value(); }));
    EXPECT_NE(test::read_file(l->manifest_path()).find("\"moved\""), std::string::npos);
    // Within one root events come in order: a notes file written before a
    // disabling rename adds nothing to the one relevant change of the rename.
    ASSERT_TRUE(eventually([&] { return w->relevant_changes() > 0; }));
    const auto before = w->relevant_changes();
    d.tmp.write("user/skills/keep/notes.txt", "n");
    fs::rename(d.user / "keep" / "SKILL.md", d.user / "keep" / "SKILL.md.disabled");
    ASSERT_TRUE(eventually([&] {
        auto s = l->get("keep", std::nullopt);
        return s && !s->enabled;
    }));
    // The rename takes SKILL.md away, which is relevant, and creates SKILL.md.disabled, which is
    // not, so it counts once. A counted notes file would make it two.
    EXPECT_EQ(w->relevant_changes(), before + 1);
    // The manifest's own write is not a change, even below a folder named
    // scripts: only a staged SKILL.md renamed into place is.
    const auto before_manifest = w->relevant_changes();
    l->publish(l->build_skill_map(), "failed");
    d.put(d.installed / "scripts" / "fresh", skill_md("fresh"), ".SKILL.md.tmp");
    fs::rename(d.installed / "scripts" / "fresh" / ".SKILL.md.tmp", d.installed / "scripts" / "fresh" / "SKILL.md");
    ASSERT_TRUE(eventually([&] { return l->get("fresh", std::nullopt).has_value(); }));
    // Only a lower bound: files below a folder named `scripts` are relevant in themselves, so the
    // staging steps may add to the count.
    EXPECT_GE(w->relevant_changes(), before_manifest + 1);
    w->stop();
}

}  // namespace
}  // namespace orvo::tools
