// The readers of a binding's trigger settings and of watch plugin lines.
#include "agent/agent_worker/trigger_config.h"
#include "agent/agent_worker/trigger_tasks.h"
#include "agent/agent_worker/watch_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace worker = orvo::agent::worker;
namespace fs = std::filesystem;
using nlohmann::json;

// These tests hand literal setting texts, JSON and output lines to the worker's readers and
// compare the parsed results, mostly through tables whose case text is printed on a failure.
// Heartbeat specs are first parsed from text and then asked whether given seconds of the day are
// open. Command and path templates are filled from JSON inputs, while plugin lines are classified
// and their values turned into events and run inputs. The tests share no state, and the one that
// resolves watch folders builds real directories first.
TEST(HeartbeatConfig, ReadsIntervalAndWindow) {
    struct Case {
        const char* text;
        std::uint64_t interval;
        std::optional<worker::HeartbeatWindow> window;
    };
    // Windows are held as minutes after midnight, so 09:00 is 9 * 60 = 540 and 17:00 is 1020. An
    // end before its start, as in 1320 to 390, is kept and means past midnight. A bare number
    // counts minutes: "90" gives 90 * 60 = 5400 seconds. A malformed window drops only itself and
    // the interval survives, so "9:00", "24:00" and "9-17" all read as no window.
    const std::vector<Case> cases = {
        {"5m|09:00-17:00", 300, worker::HeartbeatWindow{540, 1020}},
        {" 1h30m | 22:00 - 06:30 ", 5400, worker::HeartbeatWindow{1320, 390}},
        {"45s", 45, std::nullopt},
        {"90", 5400, std::nullopt},
        {"5m|9:00-17:00", 300, std::nullopt},   // a bad window means none
        {"5m|09:00-24:00", 300, std::nullopt},
        {"5m|", 300, std::nullopt},
        {"30m|9-17", 1800, std::nullopt},
        {"2h", 7200, std::nullopt},
        {"1h30m", 5400, std::nullopt},
    };
    for (const auto& c : cases) {
        auto spec = worker::parse_heartbeat_config(c.text);
        ASSERT_TRUE(spec.has_value()) << c.text;
        EXPECT_EQ(spec->interval_secs, c.interval) << c.text;
        EXPECT_EQ(spec->window, c.window) << c.text;
    }
    // Without a usable, non-zero interval the whole setting is refused, even when the window
    // beside it is well formed.
    for (const char* bad : {"", "0m", "|09:00-17:00", "soon"}) {
        EXPECT_FALSE(worker::parse_heartbeat_config(bad).has_value()) << bad;
    }
}

TEST(HeartbeatConfig, WindowEndsAtTheFirstSecondOfItsMinute) {
    const auto day = *worker::parse_heartbeat_config("5m|09:00-17:00");
    const auto night = *worker::parse_heartbeat_config("5m|22:00-06:00");
    const auto none = *worker::parse_heartbeat_config("5m");
    struct Case {
        std::int64_t secs;
        bool day, night;
    };
    // Times are seconds since midnight and the end is exclusive: the day window opens at 32400, is
    // still open at 61199 and is closed at 61200. The night window covers 79200 up to 86399 and
    // then 0 up to 21599, so both sides of midnight are probed.
    const std::vector<Case> cases = {
        {9 * 3600 - 1, false, false}, {9 * 3600, true, false},     {17 * 3600 - 1, true, false},
        {17 * 3600, false, false},    {22 * 3600, false, true},    {0, false, true},
        {6 * 3600 - 1, false, true},  {6 * 3600, false, false},    {86399, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(worker::heartbeat_window_open(day, c.secs), c.day) << c.secs;
        EXPECT_EQ(worker::heartbeat_window_open(night, c.secs), c.night) << c.secs;
        // A spec without a window is open at every probed second.
        EXPECT_TRUE(worker::heartbeat_window_open(none, c.secs));
    }
    // Equal start and end make an empty window, not a full day: 36000 is exactly 10:00 and is
    // still closed.
    EXPECT_FALSE(worker::heartbeat_window_open(*worker::parse_heartbeat_config("5m|10:00-10:00"), 36000));
}

TEST(EventBindingSources, TrimsDropsEmptiesAndRepeats) {
    // Repeats are compared after trimming, and the first appearance fixes the order.
    EXPECT_EQ(worker::event_binding_sources(" a , ,b, a"), (std::vector<std::string>{"a", "b"}));
    // A pattern comes back as written; nothing is expanded at this stage.
    EXPECT_EQ(worker::event_binding_sources("mail.*"), (std::vector<std::string>{"mail.*"}));
    // Separators alone give an empty list, not a list holding an empty name.
    EXPECT_TRUE(worker::event_binding_sources(" , ,").empty());
    EXPECT_TRUE(worker::event_binding_sources("").empty());
}

TEST(WatchConfig, StrictObjectOrArray) {
    auto w = worker::read_watch_config(R"({"command":"watch","event":"new_message","plugin":"mail","restart_delay_secs":3})");
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(w->plugin, "mail");
    EXPECT_EQ(w->event, std::optional<std::string>("new_message"));
    EXPECT_EQ(w->restart_delay_secs, 3u);
    // Only the plugin is needed; the restart delay then falls back to 5 seconds.
    auto defaults = worker::read_watch_config(R"({"plugin":"mail"})");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->restart_delay_secs, 5u);
    // The array form goes by position, with the command second and the delay fourth. The null in
    // third place is accepted and does not shift the 7 after it.
    auto array = worker::read_watch_config(R"(["mail","serve",null,7])");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->command, "serve");
    EXPECT_EQ(array->restart_delay_secs, 7u);
    // A repeated key is refused, whereas a plain nlohmann parse would quietly keep one of the two.
    // The delay is not coerced from a negative number or a string, and a second JSON value after
    // the first spoils the whole text.
    for (const char* bad : {R"({"plugin":"a","plugin":"b"})", R"({"command":"x"})", R"({"plugin":"m","restart_delay_secs":-1})",
                            R"({"plugin":"m","restart_delay_secs":"5"})", "[]", "nope", R"({"plugin":"m"} {})"}) {
        EXPECT_FALSE(worker::read_watch_config(bad).has_value()) << bad;
    }
}

TEST(FolderConfig, StrictObject) {
    auto f = worker::read_folder_config(R"({"debounce_secs":1,"extensions":["md"],"path":"~/notes","recursive":false})");
    ASSERT_TRUE(f.has_value()) << f.error();
    // The tilde is kept as written here; turning it into a real directory is the job of
    // resolve_watch_folder.
    EXPECT_EQ(f->path, "~/notes");
    EXPECT_EQ(f->extensions, std::vector<std::string>{"md"});
    EXPECT_FALSE(f->recursive);
    EXPECT_EQ(f->debounce_secs, 1u);
    // The path is required, repeated keys are refused, and a flag must be a real boolean.
    for (const char* bad : {R"({"path":"a","path":"b"})", R"({"recursive":true})", R"({"path":"a","recursive":"yes"})"}) {
        EXPECT_FALSE(worker::read_folder_config(bad).has_value()) << bad;
    }
}

TEST(WatchCommandWords, OneValueStaysOneWord) {
    // The acct value holds a space and something shaped like an option, so it would become two
    // words if filled text were split again. The apostrophe in q would likewise upset the quoting.
    const json inputs = {{"acct", "a --config=/x"}, {"n", 3}, {"q", "it's"}};
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    // Word borders and quotes come from the command text alone. In "--account={{acct}} -n{{n}}"
    // the only border is the space between the placeholders, so two words result, and the number 3
    // is written into the second as -n3. An empty command succeeds with no words.
    const std::vector<Case> cases = {
        {"--account {{acct}}", {"--account", "a --config=/x"}},
        {"--account={{acct}} -n{{n}}", {"--account=a --config=/x", "-n3"}},
        {"'{{q}}' \"x y\"", {"it's", "x y"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto words = worker::watch_command_words(c.command, inputs);
        ASSERT_TRUE(words.has_value()) << c.command << ": " << words.error().detail;
        EXPECT_EQ(*words, c.words) << c.command;
    }
    // A value holding braces is a value, not a placeholder.
    auto braces = worker::watch_command_words("{{v}}", json{{"v", "{{acct}}"}});
    ASSERT_TRUE(braces.has_value());
    EXPECT_EQ(*braces, std::vector<std::string>{"{{acct}}"});
    using Kind = worker::InputFillError::Kind;
    // For an unresolved placeholder the detail is the placeholder with its braces, or the rest of
    // the text from the opening braces when they are never closed. For unbalanced quotes it is the
    // command itself.
    const struct {
        const char* command;
        Kind kind;
        const char* detail;
    } bad[] = {
        {"--account {{missing}}", Kind::unresolved, "{{missing}}"},
        {"x {{acct", Kind::unresolved, "{{acct"},
        {"'unbalanced", Kind::unsplittable, "'unbalanced"},
    };
    for (const auto& b : bad) {
        auto words = worker::watch_command_words(b.command, inputs);
        ASSERT_FALSE(words.has_value()) << b.command;
        EXPECT_EQ(words.error().kind, b.kind) << b.command;
        EXPECT_EQ(words.error().detail, b.detail) << b.command;
    }
    // A null input counts as missing; it is not filled in as an empty word or as "null".
    EXPECT_FALSE(worker::watch_command_words("{{acct}}", json{{"acct", nullptr}}).has_value());
    // A hostile value is still one word: nothing is handed to a shell.
    auto hostile = worker::watch_command_words("ls {{dir}}", json{{"dir", "x; rm -rf ~ 'q'"}});
    ASSERT_TRUE(hostile.has_value());
    EXPECT_EQ(*hostile, (std::vector<std::string>{"ls", "x; rm -rf ~ 'q'"}));
}

TEST(FolderPath, InputsFilledAndAMissingOneRefused) {
    const json inputs = {{"dir", "/data"}, {"n", 3}};
    EXPECT_EQ(worker::fill_folder_path("{{dir}}/in/{{n}}", inputs), "/data/in/3");
    EXPECT_EQ(worker::fill_folder_path("~/notes", inputs), "~/notes");
    // A value naming a placeholder is a value.
    EXPECT_EQ(worker::fill_folder_path("{{dir}}", json{{"dir", "{{n}}"}}), "{{n}}");
    // Inputs that are an array, null, or an object lacking the key must all end in the same error,
    // since a half-filled path would name a different folder.
    for (const json& none : {json::array(), json(), json{{"other", "x"}}}) {
        auto p = worker::fill_folder_path("{{dir}}/in", none);
        ASSERT_FALSE(p.has_value()) << none.dump();
        EXPECT_EQ(p.error().kind, worker::InputFillError::Kind::unresolved);
    }
}

TEST(WatchFolder, HomeOnlyAndNoHiddenFolders) {
    orvo::test::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home / "notes" / "sub");
    fs::create_directories(home / ".ssh");
    fs::create_directories(tmp.path() / "elsewhere");
    // The link lies inside home but its target does not, so checking only the spelling of the path
    // would let it through.
    fs::create_directory_symlink(tmp.path() / "elsewhere", home / "escape");
    // Results are compared with the canonical home because the temporary directory may itself be
    // reached through a symlink.
    const fs::path real_home = fs::canonical(home);

    auto notes = worker::resolve_watch_folder("~/notes", home);
    ASSERT_TRUE(notes.has_value()) << notes.error();
    EXPECT_EQ(*notes, real_home / "notes");
    auto abs = worker::resolve_watch_folder((home / "notes" / "sub").string(), home);
    ASSERT_TRUE(abs.has_value());
    EXPECT_EQ(*abs, real_home / "notes" / "sub");
    // Home itself may be watched, not only folders below it.
    EXPECT_TRUE(worker::resolve_watch_folder("~", home).has_value());
    // The refused paths are a hidden folder, the same one reached through "..", the root, a folder
    // outside home, a link leading out, a relative path and the parent of home. "~/notes/../.ssh"
    // shows that a visible first component is not enough.
    for (std::string bad : {std::string("~/.ssh"), std::string("~/notes/../.ssh"), std::string("/"),
                            (tmp.path() / "elsewhere").string(), std::string("~/escape"), std::string("notes"),
                            std::string("~/../")}) {
        EXPECT_FALSE(worker::resolve_watch_folder(bad, home).has_value()) << bad;
    }
}

TEST(WatchLines, Kinds) {
    struct Case {
        std::string line;
        worker::WatchLineKind kind;
    };
    // Any single JSON value is an event, null and bare strings included, and surrounding
    // whitespace with a trailing carriage return is ignored. An object with an "error" key is an
    // error even when its value is null. Two values on one line are invalid.
    const std::vector<Case> cases = {
        {"", worker::WatchLineKind::blank},
        {" \t\r", worker::WatchLineKind::blank},
        {R"({"id":1})", worker::WatchLineKind::event},
        {"  [1,2]\r", worker::WatchLineKind::event},
        {"\"text\"", worker::WatchLineKind::event},
        {"null", worker::WatchLineKind::event},
        {R"({"error":null})", worker::WatchLineKind::error},
        {R"({"a":1} {"b":2})", worker::WatchLineKind::invalid},
        {"{not json", worker::WatchLineKind::invalid},
        {"{\"id\":\"\xff\"}", worker::WatchLineKind::event},  // read lossily
    };
    for (const auto& c : cases) EXPECT_EQ(worker::read_watch_line(c.line).kind, c.kind) << c.line;
}

TEST(WatchLines, EventNameFingerprintAndInputs) {
    const auto ev = worker::watch_event("mail", "new_message", false, json{{"id", 1}});
    EXPECT_EQ(ev.name, "mail.new_message");
    // The digest is spelled out in full, so a change in what is hashed or how it is serialised
    // shows up here.
    EXPECT_EQ(ev.fingerprint, "967198efb052026999a69dd608d6d3427795d7e6b877eeddd23527eb43a24b44");
    // Keys are sorted before hashing.
    EXPECT_EQ(worker::watch_event("m", "e", false, json::parse(R"({"b":1,"a":2})")).fingerprint,
              worker::watch_event("m", "e", false, json::parse(R"({"a":2,"b":1})")).fingerprint);

    // With the flag set, a string "event" in the payload replaces the configured name and is taken
    // out of the payload.
    const auto multi = worker::watch_event("mail", "new", true, json{{"event", "new_email"}, {"id", "m1"}});
    EXPECT_EQ(multi.name, "mail.new_email");
    EXPECT_EQ(*multi.payload, (json{{"id", "m1"}}));
    // An "event" that is not a string is ignored and the configured name stays; without the flag
    // even a string one is.
    EXPECT_EQ(worker::watch_event("mail", "new", true, json{{"event", 5}}).name, "mail.new");
    EXPECT_EQ(worker::watch_event("mail", "new", false, json{{"event", "x"}}).name, "mail.new");

    const json value = {{"id", 2}};
    EXPECT_EQ(worker::watch_run_inputs(json{{"k", "v"}}, value, "mail"),
              (json{{"k", "v"}, {"_watch_payload", value}, {"_watch_source", "mail"}}));
    // Null inputs are treated as an empty object, so the two added keys stand alone.
    EXPECT_EQ(worker::watch_run_inputs(json(), value, "mail"),
              (json{{"_watch_payload", value}, {"_watch_source", "mail"}}));
    // An array has no place for named keys, so it is returned unchanged, without payload or
    // source.
    EXPECT_EQ(worker::watch_run_inputs(json::array({1}), value, "mail"), json::array({1}));
}

TEST(FolderExtensions, LastComponentAsciiCaseIgnored) {
    // An extension may be listed with or without its dot and in either case.
    const std::vector<std::string> md = {"md", ".TXT"};
    struct Case {
        const char* path;
        bool match;
    };
    // Only what follows the last dot of the last component counts: "a.tar.md" matches, while ".md"
    // is a bare name without an extension and the dot in "x.md/a" belongs to a directory.
    const std::vector<Case> cases = {
        {"/h/a.md", true},   {"/h/a.MD", true},     {"/h/a.txt", true},  {"/h/a.tar.md", true},
        {"/h/a.mdx", false}, {"/h/.md", false},     {"/h/md", false},    {"/h/x.md/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(worker::folder_extension_matches(c.path, md), c.match) << c.path;
    // An empty list filters nothing.
    EXPECT_TRUE(worker::folder_extension_matches("/h/anything", {}));
}
