// The plugin.json writer: the exact indented text, which members are left
// out, defaults written out, maps and schema keys in order, escapes, and a
// full record that reads back equal.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "qapp/plugins/plugin_manifest.h"

namespace orvo::qapp {
namespace {

// Only the four identity strings are set; everything else keeps the record's own defaults. The
// exact-text test compares the whole output for this record, so setting one more member here
// changes that text.
PluginManifest minimal() {
    PluginManifest m;
    m.id = "i";
    m.slug = "s";
    m.name = "n";
    m.version = "1.0.0";
    return m;
}

// The label is fixed and the remaining members stay at their defaults, so a field made here
// differs from another only in key and `required`. The writer drops a false `required`, which is
// why both values are needed.
ArtifactSetupField field(std::string key, bool required) {
    ArtifactSetupField f;
    f.key = std::move(key);
    f.label = "L";
    f.required = required;
    return f;
}

// Every member and every sub-record set, all four kinds of setup step.
PluginManifest full() {
    PluginManifest m = minimal();
    m.description = "d";
    m.author = "a";
    // Linux goes in before darwin although darwin sorts first, so the order check in the
    // round-trip test needs a sorted map. The size of 0 must still be written, not treated as
    // absent.
    m.platforms["linux-amd64"] = {"p", "ab", "c2ln", 0, "https://x/p"};
    // The largest unsigned 64-bit value: a signed integer cannot hold it, and a double would round
    // it up to 18446744073709551616, so either path would break the equality after reading back.
    m.platforms["darwin-amd64"] = {"p", "cd", "c2ln", 18446744073709551615ull, "https://x/q"};
    m.signing_key_id = "k1";
    m.env_var = "P_ENV";
    // The environment lists B before A, and B is empty: the output must be sorted and must keep
    // the empty value. All four commands are set so that their order can be checked as well.
    m.auth = PluginAuth{"oauth", {{"B", ""}, {"A", "v"}}, {"login", "status", "refresh", "logout"},
                        "Sign in", "desc", ArtifactHelp{"https://h", "Help", "text"}, "P_PROFILE"};
    m.events = std::vector<PluginEventDef>{{"ev", "", "watch", true}};
    m.dependencies = {{"other", "^1.2", true}};
    PluginCapabilities c;
    // Approval false and timeout 0 are the opposite of the reader's defaults, true and 120. If the
    // writer dropped them as falsy values, reading back would bring in the defaults and equality
    // would fail. The schema mixes an integer, a fraction and a negative zero to check how numbers
    // are printed.
    c.tools = {{"t", "td", "run", nlohmann::json{{"type", "object"}, {"a", {1, 2.5, -0.0}}}, false, 0}};
    // Each optional value differs from its default here too: filter instead of action, -5 instead
    // of 100, 0 instead of 500.
    c.hooks = {{"agent.turn", "filter", -5, "hook", 0}};
    c.commands = {{"cmd", "cd", "c", true}};
    c.routes = {{"/r", "post", "rc", "none"}};
    c.providers = {{"pid", "Prov", "t", "models", "chat", "auth"}};
    // The option list is present but empty. It has to come out as `[]`, because a field without
    // options is written with no such member and would read back as a different record.
    c.config_schema = {{"key", "Key", "kd", "select", "x", true, true, std::vector<std::string>{}}};
    m.capabilities = c;
    m.permissions = PluginPermissions{{"PATH"}, {"HOME"}, true, 60};
    m.category = "cat";
    m.triggers = {"tr"};
    m.channel = PluginChannel{"serve", "Chan", "cd", 0, true};
    ArtifactSetup setup{"Setup", "sd", {}};
    // This field fills the optional members, while `k2` beside it in the form step leaves them
    // unset, so one step covers both shapes.
    ArtifactSetupField rich = field("k", true);
    rich.default_value = "dv";
    rich.placeholder = "ph";
    rich.max_length = 0;
    rich.help = "help";
    rich.input_type = "password";
    setup.steps.push_back(SetupFormStep{"F", "fd", {rich, field("k2", false)}});
    // The step structs carry no kind of their own; the writer derives the `kind` text from which
    // struct the list element holds. The empty description is left out and reads back as empty, so
    // equality still holds.
    setup.steps.push_back(SetupGenerateStep{"G", "", "gen", {"{{k}}"}, "text", "Go"});
    setup.steps.push_back(SetupExternalStep{"E", "ed", "https://e", "Open", {"one", "two"}});
    setup.steps.push_back(SetupCredentialsStep{"C", "", {field("secret", true)}, "verify"});
    m.setup = setup;
    m.interface_bindings = {{"z", "1"}, {"a", "2"}};
    return m;
}

TEST(ManifestWriter, TheMinimalManifestHasExactlyNineMembers) {
    // Comparing the whole string fixes the two-space indent, the one-line `{}` for an empty map
    // and the missing final newline. These nine members are written even when empty; unset records
    // such as auth or setup leave no trace.
    EXPECT_EQ(write_plugin_manifest_json(minimal()),
              "{\n"
              "  \"id\": \"i\",\n"
              "  \"slug\": \"s\",\n"
              "  \"name\": \"n\",\n"
              "  \"version\": \"1.0.0\",\n"
              "  \"description\": \"\",\n"
              "  \"author\": \"\",\n"
              "  \"platforms\": {},\n"
              "  \"signingKeyId\": \"\",\n"
              "  \"envVar\": \"\"\n"
              "}");
}

TEST(ManifestWriter, EmptyListsAndRecordsAsTheFormatSays) {
    PluginManifest m = minimal();
    // An optional list that is present but empty is written as `[]`, unlike dependencies and
    // triggers, whose empty lists are left out.
    m.events.emplace();
    m.capabilities.emplace();
    // Only the type is given. The expected object below still has `login` with an empty string,
    // while the other three commands vanish, so login is written regardless of its content.
    m.auth = PluginAuth{.type = "env"};
    m.auth->help.emplace();
    m.setup = ArtifactSetup{};
    // An empty `args` list is kept in a generate step, but the empty description and the last two
    // empty strings are dropped. In the external step that follows, the empty list is dropped
    // instead.
    m.setup->steps.push_back(SetupGenerateStep{"G", "", "c", {}, "", ""});
    m.setup->steps.push_back(SetupExternalStep{"E", "", "u", "l", {}});
    // Parsing first makes the comparisons independent of layout and member order. The value is
    // const, so indexing requires the key to exist; absence is therefore tested with `contains`.
    const auto v = nlohmann::json::parse(write_plugin_manifest_json(m));
    EXPECT_EQ(v["events"], nlohmann::json::array());
    EXPECT_FALSE(v.contains("dependencies"));
    EXPECT_FALSE(v.contains("triggers"));
    EXPECT_FALSE(v.contains("category"));
    EXPECT_FALSE(v.contains("interfaceBindings"));
    EXPECT_EQ(v["capabilities"], nlohmann::json::object());
    EXPECT_EQ(v["auth"], (nlohmann::json{{"type", "env"},
                                         {"env", nlohmann::json::object()},
                                         {"commands", {{"login", ""}}},
                                         {"label", ""},
                                         {"description", ""},
                                         {"help", nlohmann::json::object()}}));
    EXPECT_EQ(v["setup"], (nlohmann::json{{"steps",
                                           {{{"kind", "generate"}, {"title", "G"}, {"command", "c"},
                                             {"args", nlohmann::json::array()}},
                                            {{"kind", "external"}, {"title", "E"}, {"url", "u"}, {"urlLabel", "l"}}}}}));
}

TEST(ManifestWriter, DefaultsAreWrittenOutAndMembersComeInDeclarationOrder) {
    // The input is shuffled on purpose: id comes last, hooks precede tools, and `command` precedes
    // `hook`. Output in declaration order therefore cannot come from echoing the input. Approval,
    // timeouts, priority and similar members are missing so that their defaults must be filled in.
    auto read = read_plugin_manifest(
        R"({"platforms":{},"version":"1","name":"n","slug":"s","id":"i","capabilities":{)"
        R"("hooks":[{"command":"h","hook":"agent.turn"}],)"
        R"("tools":[{"name":"t","description":"d","command":"c","inputSchema":{"type":"object","properties":{},"required":[]}}],)"
        R"("commands":[{"name":"c","description":"d","command":"x"}],"routes":[{"path":"p","method":"GET","command":"r"}],)"
        R"("configSchema":[{"key":"k","label":"l"}]},)"
        R"("setup":{"steps":[{"fields":[{"key":"a","label":"A","required":false},{"key":"b","label":"B","required":true}],"kind":"form","title":"F"}]}})");
    ASSERT_TRUE(read) << read.error().text();
    const std::string text = write_plugin_manifest_json(*read);
    // The raw literal is matched byte for byte, indentation included, so reformatting it breaks
    // the test. Record members follow declaration order, but the free-form schema is sorted by
    // key: type, properties, required becomes properties, required, type.
    EXPECT_NE(text.find(R"("capabilities": {
    "tools": [
      {
        "name": "t",
        "description": "d",
        "command": "c",
        "inputSchema": {
          "properties": {},
          "required": [],
          "type": "object"
        },
        "approval": true,
        "timeoutSeconds": 120
      }
    ],
    "hooks": [
      {
        "hook": "agent.turn",
        "hookType": "action",
        "priority": 100,
        "command": "h",
        "timeoutMs": 500
      }
    ],
    "commands": [
      {
        "name": "c",
        "description": "d",
        "command": "x",
        "slash": false
      }
    ],
    "routes": [
      {
        "path": "p",
        "method": "GET",
        "command": "r",
        "auth": "jwt"
      }
    ],
    "configSchema": [
      {
        "key": "k",
        "label": "l",
        "description": "",
        "fieldType": "string",
        "required": false,
        "secret": false
      }
    ]
  },)"),
              std::string::npos)
        << text;
    // A setup field leaves out `required` when false, even though the input spelled it out for
    // `a`. Config schema fields above behave differently and write the false value.
    EXPECT_NE(text.find(R"("fields": [
          {
            "key": "a",
            "label": "A"
          },
          {
            "key": "b",
            "label": "B",
            "required": true
          }
        ])"),
              std::string::npos)
        << text;
    // The input gave `fields` before `kind` and `title`; the writer puts the kind first.
    EXPECT_TRUE(text.find(R"("kind": "form",
        "title": "F")") != std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
}

TEST(ManifestWriter, AFullRecordReadsBackEqualAndMapsAreSorted) {
    const PluginManifest m = full();
    const std::string text = write_plugin_manifest_json(m);
    auto back = read_plugin_manifest(text);
    ASSERT_TRUE(back) << back.error().text() << "\n" << text;
    // Equality shows that nothing was lost, and the second write shows that the text is stable:
    // writing what was read gives the same bytes again.
    EXPECT_EQ(*back, m);
    EXPECT_EQ(write_plugin_manifest_json(*back), text);
    // The three pairs compare positions in the text. `full()` supplied each pair the other way
    // round, so insertion order would fail here.
    EXPECT_LT(text.find("\"darwin-amd64\""), text.find("\"linux-amd64\""));
    EXPECT_LT(text.find("\"A\": \"v\""), text.find("\"B\": \"\""));
    EXPECT_LT(text.find("\"a\": \"2\""), text.find("\"z\": \"1\""));
    EXPECT_NE(text.find("\"priority\": -5"), std::string::npos);
    EXPECT_NE(text.find("\"size\": 0"), std::string::npos);
    EXPECT_NE(text.find("\"options\": []"), std::string::npos);
    // Commands in their field order: login, status, refresh, logout.
    EXPECT_LT(text.find("\"status\""), text.find("\"refresh\""));
    // Alphabetical order would put logout before refresh, so this pair tells field order from
    // sorting.
    EXPECT_LT(text.find("\"refresh\""), text.find("\"logout\""));
    // Negative zero compares equal to zero, so the record comparison above cannot notice a lost
    // sign; only the text can. The integer stays `1` without a decimal point, and each element
    // takes its own line at a depth of 12 spaces.
    EXPECT_NE(text.find("[\n            1,\n            2.5,\n            -0.0\n          ]"), std::string::npos)
        << text;
}

TEST(ManifestWriter, StringsAreEscapedAndNonUtf8IsReplaced) {
    PluginManifest m = minimal();
    // The slash ends the `\x01` escape, since it is not a hex digit. The string mixes characters
    // with short escapes, a control character without one, and a slash, an accented letter and
    // 0x7F, which must pass through unescaped.
    m.description = "a\nb\tc\"d\\e\x01/é\x7F";
    m.author = "bad \xFF end";
    const std::string text = write_plugin_manifest_json(m);
    // The expected text joins a raw literal with an ordinary one because a raw literal cannot
    // spell the 0x7F byte by escape.
    EXPECT_NE(text.find(R"("description": "a\nb\tc\"d\\e\u0001/é)" "\x7F\""), std::string::npos) << text;
    // The single stray byte becomes the three-byte UTF-8 form of U+FFFD, so the output stays valid
    // JSON text.
    EXPECT_NE(text.find("\"author\": \"bad \xEF\xBF\xBD end\""), std::string::npos) << text;
    auto back = read_plugin_manifest(text);
    ASSERT_TRUE(back);
    // Only the description is compared. The author was altered by the replacement and cannot read
    // back equal.
    EXPECT_EQ(back->description, m.description);
}

}  // namespace
}  // namespace orvo::qapp
