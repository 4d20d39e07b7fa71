/*
 * Checks how the text of a SKILL.md becomes a Skill and how loaded skills survive a trip through
 * the JSON manifest. The format tests go from splitting off the front matter, through reading its
 * fields, to the separate limits on name, description and compatibility. The manifest tests take a
 * map of skills through building, writing, reading and turning back into skills, with content
 * hashes computed from the files on the way. Version requirements are checked on their own. Tests
 * that need files make their own temporary folder, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/semver.h"
#include "support/temp_dir.h"
#include "tools/skills/manifest.h"
#include "tools/skills/skill.h"

namespace orvo::tools {
namespace {

// An empty front still leaves a blank line between the two markers, giving "---\n\n---\n". That
// splits, unlike "---\n---\n", so RefusesBadShapes can use it to reach the missing name error.
std::string doc(const std::string& front, const std::string& body = "Body.") {
    return "---\n" + front + "\n---\n" + body;
}

TEST(SkillFormat, SplitsFrontMatter) {
    struct Case {
        std::string text;
        // Holds the expected front matter or the expected error. If a text that should be refused
        // is split after all, comparing its front with the error message fails the case.
        std::string front_or_error;
        std::string body;
    };
    // Blank lines before the opening marker are skipped, and so is the rest of that marker's line.
    // Text right after the closing dashes belongs to the body, so "---tail" gives "tail". A byte
    // order mark is not skipped. The closing marker needs a line break of its own before it, so
    // "---\n---\n" counts as unclosed. With CRLF endings the front keeps its last "\r" and the
    // body keeps the inner ones, while the body's outer whitespace is trimmed.
    const Case cases[] = {
        {"---\nname: a\n---\nbody\n", "name: a", "body"},
        {"\n  \n---\nname: a\n---\n", "name: a", ""},
        {"--- # comment\nname: a\n---tail\n", "name: a", "tail"},
        {"\xEF\xBB\xBF---\nname: a\n---\n", "no YAML frontmatter found (must start with ---)", ""},
        {"---\n---\n", "no closing --- found for frontmatter", ""},
        {"---\nname: a\n", "no closing --- found for frontmatter", ""},
        {"---\r\nname: a\r\n---\r\nx\r\ny\r\n", "name: a\r", "x\r\ny"},
        {"plain", "no YAML frontmatter found (must start with ---)", ""},
    };
    for (const auto& c : cases) {
        auto r = split_front_matter(c.text);
        if (r) {
            EXPECT_EQ(r->first, c.front_or_error) << c.text;
            EXPECT_EQ(r->second, c.body) << c.text;
        } else {
            EXPECT_EQ(r.error(), c.front_or_error) << c.text;
        }
    }
    // The byte 0xFF never occurs in UTF-8. The encoding error is reported although the text also
    // lacks a proper opening, so the encoding is checked first.
    EXPECT_TRUE(split_front_matter("\xff---").error().starts_with("invalid UTF-8: "));
}

// One document sets many fields in less common YAML spellings; the short ones after it show what a
// missing, an empty and a quoted value each become.
TEST(SkillFormat, ReadsFieldsAndDefaults) {
    // The hyphenated allowed-tools fills the same field as allowed_tools, the hexadecimal 0x10
    // reads as 16, and version 1.0 is kept as text, so its ".0" is not lost. A tag such as
    // !learned can name the source. The key Unknown is ignored, nested value and all.
    auto s = parse_skill_yaml_for_install(doc(R"(name: demo
description: Does things
allowed-tools: Read Grep
version: 1.0
tags: [a, b]
priority: 0x10
max_turns: -3
plugins:
  - name: acme
requires:
  - name: other
    version: ^1.2
source: !learned
owner_agent_id: ~
metadata:
  n: 5
  f: 1.5
  t: True
  q: "5"
  z: ~
  inf: .inf
  list: [1, x]
Unknown: {nested: [1, 2]})",
                                              "  Hello\n"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->allowed_tools, "Read Grep");
    EXPECT_EQ(s->version, "1.0");
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->priority, 16);
    EXPECT_EQ(s->max_turns, -3);
    ASSERT_EQ(s->plugins.size(), 1u);
    // Only the name was given, so the version falls back to "*" and optional to false.
    EXPECT_EQ(s->plugins[0], (PluginDependency{"acme", "*", false}));
    // The trailing underscore is needed because requires is a keyword since C++20.
    EXPECT_EQ(s->requires_[0], (SkillRequirement{"other", "^1.2"}));
    EXPECT_EQ(s->source, SkillSource::learned);
    EXPECT_FALSE(s->owner_agent_id);
    // Metadata values keep their YAML type: the plain 5 is a number and the quoted "5" further
    // down is a string.
    EXPECT_EQ(*s->metadata.at("n"), nlohmann::json(5));
    EXPECT_EQ(*s->metadata.at("f"), nlohmann::json(1.5));
    EXPECT_EQ(*s->metadata.at("t"), nlohmann::json(true));
    EXPECT_EQ(*s->metadata.at("q"), nlohmann::json("5"));
    EXPECT_TRUE(s->metadata.at("z")->is_null());
    // JSON has no infinity, so .inf becomes null.
    EXPECT_TRUE(s->metadata.at("inf")->is_null());
    EXPECT_EQ(*s->metadata.at("list"), nlohmann::json::parse(R"([1,"x"])"));
    EXPECT_EQ(s->content, "Hello");

    // This function leaves the body out: doc() adds "Body." by default, yet content is empty. A
    // version key with no value gives an empty string, while leaving the key out gives "1.0.0", as
    // the last check shows.
    auto d = parse_skill_front_matter(doc("name: demo\ndescription: x\nversion:"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->version, "");
    EXPECT_EQ(d->content, "");
    auto e = parse_skill_front_matter(doc("name: demo\ndescription: x\nowner_agent_id: \"null\""));
    // Quoted, the word is an ordinary string; the bare ~ above meant no owner.
    EXPECT_EQ(e->owner_agent_id, "null");
    EXPECT_EQ(parse_skill_front_matter(doc("name: demo\ndescription: x"))->version, "1.0.0");
}

TEST(SkillFormat, RefusesBadShapes) {
    struct Case {
        std::string front;
        std::string error_part;
    };
    // Where only "YAML parse error: " is expected, the test leaves the rest of the message open.
    // Both spellings of allowed_tools together count as a duplicate, and keys and source names are
    // case-sensitive. A bare "yes" is not a boolean and a quoted "5" is not a number. 3000000000
    // is above 2147483647, the largest 32-bit signed integer.
    const Case cases[] = {
        {"name: a\ndescription: b\ntags: lone", "YAML parse error: "},
        {"name: a\ndescription: b\nallowed_tools: [x]", "YAML parse error: "},
        {"name: a\ndescription: b\nallowed_tools: x\nallowed-tools: y", "duplicate field `allowed_tools`"},
        {"name: a\nname: b\ndescription: b", "duplicate field `name`"},
        {"description: b", "missing field `name`"},
        {"Name: a\ndescription: b", "missing field `name`"},
        {"name: a", "missing field `description`"},
        {"name: a\ndescription: b\nrequires: [other]", "YAML parse error: "},
        {"name: a\ndescription: b\nplugins:\n  - name: p\n    optional: yes", "YAML parse error: "},
        {"name: a\ndescription: b\nsource: Learned", "unknown variant `Learned`, expected one of `installed`, `user`, `learned`"},
        {"name: a\ndescription: b\npriority: \"5\"", "YAML parse error: "},
        {"name: a\ndescription: b\npriority: 3000000000", "YAML parse error: "},
        {"- a\n- b", "YAML parse error: "},
        {"", "missing field `name`"},
    };
    for (const auto& c : cases) {
        auto r = parse_skill_front_matter(doc(c.front));
        ASSERT_FALSE(r) << c.front;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.front << " -> " << r.error();
    }
}

// validate_skill is given a Skill filled in by hand, so these limits are tested apart from
// parsing. An empty expected error means the skill must pass.
TEST(SkillFormat, ValidatesNameDescriptionCompatibility) {
    struct Case {
        std::string name, description, compatibility, error;
    };
    const std::string long_desc(1025, 'd');
    std::string wide;
    // The character takes three bytes in UTF-8, so 400 of them make 1200. The error reports 1200,
    // so the limit is counted in bytes.
    for (int i = 0; i < 400; ++i) wide += "\xE2\x82\xAC";
    // The lengths 64 and 1024 are the last accepted, and 65 and 1025 the first refused. Seventy
    // capital letters report the length and not the letters, so the length is checked first. A
    // description of three spaces passes, because only an empty one counts as missing.
    const Case cases[] = {
        {std::string(64, 'a'), "d", "", ""},
        {"123", "d", "", ""},
        {"", "d", "", "skill name is required"},
        {std::string(65, 'a'), "d", "", "skill name exceeds 64 characters: 65"},
        {std::string(70, 'A'), "d", "", "skill name exceeds 64 characters: 70"},
        {"-a", "d", "", "skill name must not start or end with a hyphen"},
        {"a--b", "d", "", "skill name must not contain consecutive hyphens"},
        {"Abc", "d", "", "skill name must contain only lowercase letters, digits, and hyphens"},
        {"a", "", "", "skill description is required"},
        {"a", "   ", "", ""},
        {"a", std::string(1024, 'd'), "", ""},
        {"a", long_desc, "", "skill description exceeds 1024 characters: 1025"},
        {"a", wide, "", "skill description exceeds 1024 characters: 1200"},
        {"a", "d", std::string(501, 'c'), "compatibility exceeds 500 characters: 501"},
    };
    for (const auto& c : cases) {
        Skill s;
        s.name = c.name;
        s.description = c.description;
        s.compatibility = c.compatibility;
        auto r = validate_skill(s);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(SkillFormat, ContentHash) {
    test::TempDir tmp;
    // An empty file has a real hash, while a missing file gives an empty string, so callers can
    // tell the two apart. The last check reads the same 64-bit value as a number:
    // 0x2d06800538d394c2 is 3244421341483603138.
    EXPECT_EQ(skill_content_hash(tmp.write("empty", "")), "2d06800538d394c2");
    EXPECT_EQ(skill_content_hash(tmp / "missing"), "");
    EXPECT_EQ(skill_file_hash(tmp / "empty"), 3244421341483603138ull);
}

// These expectations hold on a Linux host. No platforms listed means no restriction, letter case
// is ignored, and the whole name must match, so "linux-gnu" does not fit.
TEST(SkillFormat, PlatformFilter) {
    EXPECT_TRUE(skill_fits_platform({}));
    EXPECT_TRUE(skill_fits_platform({"macos", "LINUX"}));
    EXPECT_FALSE(skill_fits_platform({"macos"}));
    EXPECT_FALSE(skill_fits_platform({"linux-gnu"}));
}

TEST(SkillManifestJson, EntryRoundTripAndErrors) {
    SkillEntry e;
    // Doubles near 2^60 lie 256 apart, so a hash that passed through one on the way would lose the
    // 7.
    e.content_hash = (1ull << 60) + 7;
    e.name = "x";
    e.priority = -5;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    e.max_turns = -2147483647 - 1;
    e.source = SkillSource::learned;
    e.degraded = "why";
    e.source_path = "/a/SKILL.md";
    e.plugins = {{"p", "*", true}};
    e.metadata.emplace("k", core::JsonValue(nlohmann::json::parse(R"({"a":[1]})")));
    const std::string text = write_skill_entry_json(e);
    auto j = nlohmann::json::parse(text);
    // Fields left unset are written too, with a missing owner as null, so a field added to or
    // taken from the format changes this count.
    EXPECT_EQ(j.size(), 24u);
    EXPECT_TRUE(j.at("owner_agent_id").is_null());
    auto back = read_skill_entry_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->content_hash, e.content_hash);
    EXPECT_EQ(back->max_turns, e.max_turns);
    // Comparing the second output with the first covers every written field at once, not just the
    // two compared above.
    EXPECT_EQ(write_skill_entry_json(*back), text);

    // Drops a single key from an entry known to be good, so the reader's error can only come from
    // that key. The JSON form fills in no default for it, unlike the YAML front matter with its
    // version.
    auto without = [&](const std::string& key) {
        auto copy = j;
        copy.erase(key);
        return copy.dump();
    };
    EXPECT_NE(read_skill_entry_json(without("license")).error().find("missing field `license`"), std::string::npos);
    // The hyphenated spelling that the front matter accepts does not count here.
    auto renamed = j;
    renamed["allowed-tools"] = renamed["allowed_tools"];
    renamed.erase("allowed_tools");
    EXPECT_NE(read_skill_entry_json(renamed.dump()).error().find("missing field `allowed_tools`"), std::string::npos);
    // Written as raw text because a json object cannot hold the same key twice.
    EXPECT_NE(read_skill_entry_json(R"({"name":"a","name":"b"})").error().find("duplicate field `name`"),
              std::string::npos);
    // Each value breaks one field of the good entry: 2147483648 is one more than a 32-bit signed
    // integer holds, the hash must be a whole number that is not negative, and "true" in quotes is
    // not a boolean.
    for (const auto& [key, bad] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"priority", 2147483648ll}, {"content_hash", -1}, {"content_hash", 1.5}, {"enabled", "true"},
             {"source", "Learned"}}) {
        auto copy = j;
        copy[key] = bad;
        EXPECT_FALSE(read_skill_entry_json(copy.dump())) << key;
    }
}

TEST(SkillManifestJson, ManifestReadRules) {
    // The order of the keys is free and unknown keys are ignored.
    EXPECT_TRUE(parse_skill_manifest(R"({"skills":{},"version":1,"other":[1,{}]})"));
    // The array form is read by position, version first and then the skills.
    EXPECT_TRUE(parse_skill_manifest(R"([1,{}])"));
    EXPECT_EQ(parse_skill_manifest(R"({"version":2,"skills":{}})").error(), "manifest version mismatch: expected 1, got 2");
    auto missing = parse_skill_manifest(R"({"skills":{}})");
    EXPECT_TRUE(missing.error().starts_with("failed to parse manifest: "));
    EXPECT_NE(missing.error().find("missing field `version`"), std::string::npos);
    // Anything but whitespace after the first complete value is refused, so a file with something
    // appended does not pass as a good manifest.
    EXPECT_FALSE(parse_skill_manifest(R"({"version":1,"skills":{}} {})"));
    test::TempDir tmp;
    EXPECT_TRUE(read_skill_manifest(tmp / "none").error().starts_with("failed to read manifest: "));
}

// One skill, "a", whose file is a/SKILL.md in `dir`.
SkillMap one_skill_in(test::TempDir& dir) {
    Skill s;
    s.name = "a";
    s.description = "d";
    // The file is empty, so its hash is the known one for empty input. The description exists only
    // in the Skill and never in the file.
    s.source_path = dir.write("a/SKILL.md", "");
    SkillMap map;
    map.emplace("a", s);
    return map;
}

// Writes one manifest, reads it back, then makes two writes fail and checks after the first of
// them that the good file still has its old text.
TEST(SkillManifestJson, WriteIsCompactAndAtomic) {
    test::TempDir tmp;
    SkillMap map = one_skill_in(tmp);
    auto m = build_skill_manifest(map, skill_content_hashes(map));
    ASSERT_TRUE(write_skill_manifest(m, tmp / ".skill-manifest.json"));
    const auto text = test::read_file(tmp / ".skill-manifest.json");
    // The version comes first, and each entry starts with its hash; the number is the hash of the
    // empty SKILL.md.
    EXPECT_TRUE(text.starts_with(R"({"version":1,"skills":{"a":{"content_hash":3244421341483603138,)")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto back = read_skill_manifest(tmp / ".skill-manifest.json");
    ASSERT_TRUE(back);
    auto skills = loaded_skills_from_manifest(*back);
    EXPECT_EQ(skills.at("a").source_path, map.at("a").source_path);
    // Nothing but the manifest is left in the folder.
    std::size_t files = 0;
    // The folder "a" is not a regular file and is not counted, so a leftover temporary file would
    // raise the count to 2.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A JSON string has to be valid UTF-8 and the byte 0xFF is not, so this path cannot be written
    // out and the write fails while serializing.
    map.at("a").source_path = std::filesystem::path("/bad\xff");
    auto bad = write_skill_manifest(build_skill_manifest(map, {}), tmp / ".skill-manifest.json");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("failed to serialize manifest: "));
    EXPECT_EQ(test::read_file(tmp / ".skill-manifest.json"), text);
    // The parent folder is not created. The error names the temporary file, as that is what gets
    // written first.
    EXPECT_TRUE(write_skill_manifest(m, tmp / "missing" / ".skill-manifest.json")
                    .error()
                    .starts_with("failed to write manifest tmp: "));
}

// The same bytes again leave the file as it is; other bytes replace it
// whole. The file is the user's alone, whatever the process's mask.
TEST(SkillManifestJson, AManifestIsWrittenOnlyWhenItChanges) {
    test::TempDir tmp;
    SkillMap map = one_skill_in(tmp);
    const auto path = tmp / ".skill-manifest.json";
    const auto m = build_skill_manifest(map, skill_content_hashes(map));
    // Under this mask a file created with the usual 0666 would end up as 0644, so finding 0600
    // shows that the mode is set by the writer. The mask belongs to the whole process, so it is
    // put back right after the write.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_skill_manifest(m, path));
    ::umask(old_mask);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0600u);

    ASSERT_TRUE(write_skill_manifest(m, path));
    struct stat again {};
    ASSERT_EQ(::stat(path.c_str(), &again), 0);
    // Replacing the file puts a new one in its place with a new inode, so an unchanged inode
    // number means the second write was skipped.
    EXPECT_EQ(again.st_ino, first.st_ino) << "not written again";

    // SKILL.md itself stays empty and keeps its hash; only the description differs. The manifest
    // still has to be replaced, so comparing content hashes alone would not be enough.
    map.at("a").description = "changed";
    ASSERT_TRUE(write_skill_manifest(build_skill_manifest(map, skill_content_hashes(map)), path));
    struct stat changed {};
    ASSERT_EQ(::stat(path.c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, first.st_ino);
    auto back = read_skill_manifest(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(loaded_skills_from_manifest(*back).at("a").description, "changed");
}

TEST(SkillVersions, Requirements) {
    struct Case {
        std::string version, requirement;
        // Empty when the version or the requirement cannot be parsed, which is different from a
        // clear no.
        std::optional<bool> meets;
    };
    // A caret keeps the first non-zero part fixed: ^1.2 ends before 2.0.0, ^0.2.3 before 0.3.0,
    // and ^0.0.3 accepts 0.0.3 but not 0.0.4. The tilde in ~1.2.3 ends before 1.3.0. A pre-release
    // matches only if the requirement names a pre-release of the same version, so 2.0.0-beta fails
    // >=1.0.0 but meets >=2.0.0-alpha. "1.0" is not a full version and "latest" is not a
    // requirement, so both give no answer.
    const Case cases[] = {
        {"1.4.0", "^1.2", true},       {"2.0.0", "^1.2", false},       {"1.9.9", ">=1.0, <2.0", true},
        {"2.0.0", ">=1.0, <2.0", false}, {"1.0.5", "1.*", true},         {"1.2.9", "~1.2.3", true},
        {"1.3.0", "~1.2.3", false},    {"0.2.9", "^0.2.3", true},      {"0.3.0", "^0.2.3", false},
        {"2.0.0-beta", ">=1.0.0", false}, {"2.0.0-beta", ">=2.0.0-alpha", true}, {"1.0", "^1", std::nullopt},
        {"1.0.0", "latest", std::nullopt}, {"3.1.4", "*", true},       {"0.0.3", "^0.0.3", true},
        {"0.0.4", "^0.0.3", false},    {"1.2.0", "1.2.*", true},       {"1.3.0", "1.2.*", false},
        // Build identifiers are letters, digits and hyphens too; a pre-release
        // after "-" is not empty.
        {"1.0.0+a..b", ">=1.0.0", std::nullopt}, {"1.0.0+a$b", ">=1.0.0", std::nullopt},
        {"1.0.0+", ">=1.0.0", std::nullopt}, {"1.0.0+001.sha-5", ">=1.0.0", true},
        {"1.2.3", ">=1.2.3-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::version_meets(c.version, c.requirement), c.meets) << c.version << " " << c.requirement;
}

}  // namespace
}  // namespace orvo::tools

namespace orvo::tools {
namespace {

// Each level is a list of ten references to the level before. l0 has 10 items, l1 stands for 100,
// and l7 for 10^8, all from a very short text. Parsing must stop with an error instead of building
// the expanded metadata.
TEST(SkillFormat, AliasExpansionIsBounded) {
    std::string yaml = "name: a\ndescription: b\nmetadata:\n  l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 8; ++i) {
        yaml += "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) yaml += std::string(j ? ", " : "") + "*l" + std::to_string(i - 1);
        yaml += "]\n";
    }
    // The YAML already ends with a line break, so the closing marker starts on its own line
    // without doc().
    auto r = parse_skill_front_matter("---\n" + yaml + "---\n");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expand to more than"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace orvo::tools
