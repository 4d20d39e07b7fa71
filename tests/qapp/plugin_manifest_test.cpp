// plugin.json read under the strict record rules: the top-level record and
// every sub-record's defaults, nulls, array forms and error texts, from text
// and from bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qapp/plugins/plugin_manifest.h"
#include "record_cases.h"

namespace orvo::qapp {
namespace {

using test::ReadCase;

// A manifest with only its required members and `extra` members added.
std::string with(std::string_view extra) {
    // The closing brace is left off so that further members can be appended before it.
    std::string out = R"({"id":"i","slug":"s","name":"n","version":"1.0.0","platforms":{})";
    // The caller passes bare members, without a leading comma or braces. An empty text adds no
    // comma, which would otherwise make the JSON invalid.
    if (!extra.empty()) out += "," + std::string(extra);
    return out + "}";
}

// A manifest whose "platforms" is `platforms`.
std::string with_platforms(std::string_view platforms) {
    // The text is inserted as it stands, so a caller can also pass null or a value of the wrong
    // type.
    return R"({"id":"i","slug":"s","name":"n","version":"1.0.0","platforms":)" + std::string(platforms) + "}";
}

// A manifest whose capabilities hold `extra`.
std::string caps(std::string_view extra) { return with(R"("capabilities":{)" + std::string(extra) + "}"); }

// Each row pairs an input with the error text it must give; an empty text means the read succeeds.
// Unknown keys are skipped whatever they hold, so "Slug" in the wrong case counts as unknown and
// the real field is reported missing. If several required fields are absent, the first in the
// record's order is named: without slug and platforms, the message names slug. A repeated record
// field is an error, while a repeated key inside a map is accepted.
TEST(PluginManifestRead, TableOfEdgeCases) {
    // A platform entry in its array form, where position replaces the names: binary name, digest,
    // signature, size, download address. The size is unsigned 64-bit, so 18446744073709551615 is
    // still accepted while -1 and 1.5 are refused, each with its own wording.
    const std::string binary = R"(["b","h","sig",7,"https://d"])";
    // An array may stop early if the rest has defaults. The four-element manifest fails with
    // length 6, not 4: the fifth and sixth members default, and the seventh, platforms, is the
    // first that cannot. Null is accepted for optional members such as auth or events, but not for
    // members that merely have a default, such as description or dependencies. Numbers go by how
    // they are written: 3e2 is a floating point value and refused where an integer is expected. A
    // hook's priority is 32-bit signed, so -2147483648 passes and 2147483648 does not.
    test::expect_reads(
        {
            {with(""), ""},
            {R"({"id":"i","name":"n","version":"v","platforms":{}})", "missing field `slug`"},
            {R"({"id":"i","slug":"s","name":"n","version":"v"})", "missing field `platforms`"},
            {R"({"id":"i","name":"n","version":"v"})", "missing field `slug`"},
            {R"({"id":"i","Slug":"s","signing_key_id":"k","name":"n","version":"v","platforms":{}})",
             "missing field `slug`"},
            {with(R"("slug":"s")"), "duplicate field `slug`"},
            {"[]", "invalid length 0, expected struct PluginManifest with 19 elements"},
            {R"(["i","s","n","v"])", "invalid length 6, expected struct PluginManifest with 19 elements"},
            {R"(["i","s","n","v","d","a",{}])", ""},
            {R"(["i","s","n","v","d","a",{},"","",null,null,[],null,null,"",[],null,null,{},1])",
             "trailing characters"},
            {"null", "invalid type: null, expected struct PluginManifest"},
            {R"("x")", "invalid type: string \"x\", expected struct PluginManifest"},
            {"5", "invalid type: integer `5`, expected struct PluginManifest"},
            {with("") + " {}", "trailing characters"},
            {with("") + " \n\t\r\n", ""},
            {with(R"("description":null)"), "invalid type: null, expected a string"},
            {with(R"("auth":null,"events":null,"setup":null,"capabilities":null,"permissions":null,"channel":null)"),
             ""},
            {with(R"("dependencies":null)"), "invalid type: null, expected a sequence"},
            {with(R"("triggers":[1])"), "invalid type: integer `1`, expected a string"},
            {with(R"("interfaceBindings":{"a":"x","a":"y"})"), ""},
            {with(R"("interfaceBindings":{"a":1})"), "invalid type: integer `1`, expected a string"},
            {with(R"("interfaceBindings":null)"), "invalid type: null, expected a map"},
            {with(R"("zzz":{"deep":[null,{"x":[]}]},"other":null)"), ""},
            // platforms and PlatformBinary
            {R"({"id":"i","slug":"s","name":"n","version":"v","platforms":null})",
             "invalid type: null, expected a map"},
            {with_platforms(R"({"x":)" + binary + "}"), ""},
            {with_platforms(R"({"x":{"binaryName":"b","sha256":"h","size":1,"downloadUrl":"u"}})"),
             "missing field `signature`"},
            {with_platforms(R"({"x":["b","h","sig",7]})"),
             "invalid length 4, expected struct PlatformBinary with 5 elements"},
            {with_platforms(R"({"x":["b","h","sig",-1,"u"]})"),
             "invalid value: integer `-1`, expected u64"},
            {with_platforms(R"({"x":["b","h","sig",1.5,"u"]})"),
             "invalid type: floating point `1.5`, expected u64"},
            {with_platforms(R"({"x":["b","h","sig",18446744073709551615,"u"]})"),
             ""},
            {with_platforms(R"({"x":"b"})"),
             "invalid type: string \"b\", expected struct PlatformBinary"},
            // events and dependencies
            {with(R"("events":[{"name":"e"}])"), "missing field `command`"},
            {with(R"("events":[["e"]])"), "invalid length 2, expected struct PluginEventDef with 4 elements"},
            {with(R"("events":[{"name":"e","command":"c","multiplexed":null}])"),
             "invalid type: null, expected a boolean"},
            {with(R"("events":{})"), "invalid type: map, expected a sequence"},
            {with(R"("dependencies":[[]])"), "invalid length 0, expected struct PluginDependency with 3 elements"},
            {with(R"("dependencies":[{"name":"d","version":null}])"), "invalid type: null, expected a string"},
            // auth
            {with(R"("auth":{})"), "missing field `type`"},
            {with(R"("auth":[])"), "invalid length 0, expected struct PluginAuth with 7 elements"},
            {with(R"("auth":"env")"), "invalid type: string \"env\", expected struct PluginAuth"},
            {with(R"("auth":{"type":"env","label":null})"), "invalid type: null, expected a string"},
            {with(R"("auth":{"type":"env","commands":null})"),
             "invalid type: null, expected struct PluginAuthCommands"},
            {with(R"("auth":{"type":"env","commands":{"login":"a","login":"b"}})"), "duplicate field `login`"},
            {with(R"("auth":{"type":"env","help":"https://h"})"),
             "invalid type: string \"https://h\", expected struct ArtifactHelp"},
            {with(R"("auth":{"type":"env","env":{"A":1}})"), "invalid type: integer `1`, expected a string"},
            {with(R"("auth":{"type":"env","env":[]})"), "invalid type: sequence, expected a map"},
            // permissions and channel
            {with(R"("permissions":"all")"), "invalid type: string \"all\", expected struct PluginPermissions"},
            {with(R"("permissions":{"envAllow":null})"), "invalid type: null, expected a sequence"},
            {with(R"("permissions":{"maxTimeoutSeconds":300.0})"),
             "invalid type: floating point `300.0`, expected u64"},
            {with(R"("permissions":{"maxTimeoutSeconds":-1})"), "invalid value: integer `-1`, expected u64"},
            {with(R"("permissions":{"network":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
            {with(R"("channel":[])"), "invalid length 0, expected struct PluginChannel with 5 elements"},
            {with(R"("channel":{})"), "missing field `command`"},
            {with(R"("channel":{"command":"c","restartDelaySecs":3e2})"),
             "invalid type: floating point `300.0`, expected u64"},
            // capabilities
            {with(R"("capabilities":true)"), "invalid type: boolean `true`, expected struct PluginCapabilities"},
            {caps(R"("tools":null)"), "invalid type: null, expected a sequence"},
            {caps(R"("hooks":[],"hooks":[])"), "duplicate field `hooks`"},
            {caps(R"("tools":[["n","d"]])"), "invalid length 2, expected struct PluginToolDef with 6 elements"},
            {caps(R"("tools":[{"name":"n","description":"d","command":"c","approval":null}])"),
             "invalid type: null, expected a boolean"},
            {caps(R"("tools":[{"name":"n","description":"d","command":"c","timeoutSeconds":-1}])"),
             "invalid value: integer `-1`, expected u64"},
            {caps(R"("tools":["t"])"), "invalid type: string \"t\", expected struct PluginToolDef"},
            {caps(R"("hooks":[{"hook":"h","command":"c","priority":2147483648}])"),
             "invalid value: integer `2147483648`, expected i32"},
            {caps(R"("hooks":[{"hook":"h","command":"c","priority":-2147483648}])"), ""},
            {caps(R"("hooks":[["h","action",1]])"), "invalid length 3, expected struct PluginHookDef with 5 elements"},
            {caps(R"("hooks":[{"hook":"h"}])"), "missing field `command`"},
            {caps(R"("commands":null)"), "invalid type: null, expected a sequence"},
            {caps(R"("commands":[["n","d"]])"), "invalid length 2, expected struct PluginCommandDef with 4 elements"},
            {caps(R"("commands":[{"name":"n","description":"d","command":"c","slash":"yes"}])"),
             "invalid type: string \"yes\", expected a boolean"},
            {caps(R"("routes":[{"path":"p","method":"get","command":"c","auth":null}])"),
             "invalid type: null, expected a string"},
            {caps(R"("providers":[["i","d","t","m"]])"),
             "invalid length 4, expected struct PluginProviderDef with 6 elements"},
            {caps(R"("providers":[{"id":"i","displayName":"d","providerType":"t","modelsCommand":"m",)"
                  R"("chatCommand":"c","authCommand":null,"authCommand":"a"}])"),
             "duplicate field `authCommand`"},
            {caps(R"("configSchema":[{"key":"k","label":"l","default":5}])"),
             "invalid type: integer `5`, expected a string"},
            {caps(R"("configSchema":[["k"]])"), "invalid length 1, expected struct PluginConfigField with 8 elements"},
            {caps(R"("configSchema":[{"label":"l"}])"), "missing field `key`"},
            {caps(R"("configSchema":[{"key":"k","label":"l","options":[1]}])"),
             "invalid type: integer `1`, expected a string"},
        },
        [](std::string_view t) { return read_plugin_manifest(t); });
}

// The depth is counted from the top of the document and not afresh for each record, so the levels
// around a schema use up part of the limit.
TEST(PluginManifestRead, NestingLimitCountsUnderInputSchemaButNotUnderAnUnknownKey) {
    // The manifest is level 1, capabilities 2, tools 3, the tool 4: an input
    // schema of 124 arrays reaches level 128.
    auto tool = [](const std::string& schema) {
        // The schema text is pasted in unquoted, so it has to be valid JSON by itself.
        return caps(R"("tools":[{"name":"n","description":"d","command":"c","inputSchema":)" + schema + "}]");
    };
    // With 123 arrays the depth is 4 + 123 = 127, the deepest that is accepted; one more gives 128
    // and fails. The value under the unknown key "x" is skipped without being counted, so even
    // 100,000 levels pass.
    test::expect_reads(
        {
            {tool(test::nested_arrays(123)), ""},
            {tool(test::nested_arrays(124)), "recursion limit exceeded"},
            {caps(R"("tools":[{"name":"n","description":"d","command":"c","x":)" + test::nested_arrays(100000) +
                  "}]"),
             ""},
        },
        [](std::string_view t) { return read_plugin_manifest(t); });
}

// Most records here are written as arrays cut off right after their last required member, so
// everything the expectations list beyond that point is a default.
TEST(PluginManifestRead, DefaultsOfEveryRecord) {
    // The text also repeats a key in "platforms" and in "interfaceBindings", and gives inputSchema
    // as null, to check those rules within one successful read.
    auto m = read_plugin_manifest(std::string(R"({"id":"i","slug":"s","name":"n","version":"1",)") +
                             R"("auth":["env"],"events":[],"dependencies":[["d"]],"permissions":[],"channel":["run"],)"
                             R"("capabilities":[[{"name":"t","description":"d","command":"c","inputSchema":null}],)"
                             R"([["h","filter",-5,"c"]],[["n","d","c"]],[["p","get","c"]],[["i","d","t","m","c"]],)"
                             R"([["k","l"]]],"platforms":{"a":["b","h","s",0,"u"],"a":["b2","h2","s2",1,"u2"]},)"
                             R"("interfaceBindings":{"a":"x","a":"y"}})");
    ASSERT_TRUE(m) << m.error().text();
    // Only the type was given; the designated initialiser leaves the other members at the struct's
    // own defaults, which must equal those of the reader.
    EXPECT_EQ(m->auth, (PluginAuth{.type = "env"}));
    // An empty list is present but empty. That differs from null or an absent member, which leave
    // the optional without a value, so both checks are needed.
    ASSERT_TRUE(m->events);
    EXPECT_TRUE(m->events->empty());
    // A dependency with only a name accepts any version, written "*", and its flag is false.
    EXPECT_EQ(m->dependencies, (std::vector<PluginDependency>{{"d", "*", false}}));
    // No member of this record is required, so an empty array is enough. The timeout becomes 300
    // and network access is off.
    EXPECT_EQ(m->permissions, (PluginPermissions{{}, {}, false, 300}));
    // Only the command is required. The 5 is the restart delay, the record's one number.
    EXPECT_EQ(m->channel, (PluginChannel{"run", "", "", 5, false}));
    ASSERT_TRUE(m->capabilities);
    // The capabilities are an array too, so its six lists are matched by position: tools, hooks,
    // commands, routes, providers, config schema. Adding a list anywhere but at the end would
    // shift the meaning of such input.
    const auto& c = *m->capabilities;
    // A null inputSchema reads as no schema, not as a JSON null value. Approval defaults to true
    // and the timeout to 120, so a tool that says nothing about approval gets the stricter
    // setting.
    EXPECT_EQ(c.tools, (std::vector<PluginToolDef>{{"t", "d", "c", std::nullopt, true, 120}}));
    // The command stands fourth, after two members with defaults. The array form cannot skip
    // those, so "filter" and -5 are written out and only the final 500 is a default.
    EXPECT_EQ(c.hooks, (std::vector<PluginHookDef>{{"h", "filter", -5, "c", 500}}));
    EXPECT_EQ(c.commands, (std::vector<PluginCommandDef>{{"n", "d", "c", false}}));
    // A route that names no auth gets "jwt" and not an open setting. Changing this default would
    // change every manifest that leaves it out.
    EXPECT_EQ(c.routes, (std::vector<PluginRouteDef>{{"p", "get", "c", "jwt"}}));
    // The sixth member, authCommand, is optional and stays without a value, unlike defaulted
    // strings, which become empty.
    EXPECT_EQ(c.providers, (std::vector<PluginProviderDef>{{"i", "d", "t", "m", "c", std::nullopt}}));
    // Only key and label are given. The type becomes "string", and the two optional members stay
    // unset instead of becoming empty values.
    EXPECT_EQ(c.config_schema,
              (std::vector<PluginConfigField>{{"k", "l", "", "string", std::nullopt, false, false, std::nullopt}}));
    // A key repeated inside a map keeps its later value.
    EXPECT_EQ(m->platforms, (std::map<std::string, PlatformBinary>{{"a", {"b2", "h2", "s2", 1, "u2"}}}));
    // The later "y" replaces "x" without an error, whereas a repeated field of a record is refused
    // as a duplicate.
    EXPECT_EQ(m->interface_bindings, (std::map<std::string, std::string>{{"a", "y"}}));
    // A plain string with a default, so absence reads as empty text. The setup member below is an
    // optional and has no value instead.
    EXPECT_TRUE(m->description.empty());
    EXPECT_TRUE(m->triggers.empty());
    EXPECT_FALSE(m->setup);
}

// The reader puts no demand on the schema's kind: object, string, number and array all pass
// through.
TEST(PluginManifestRead, AnInputSchemaOfAnyKindIsKeptAsRead) {
    for (const char* schema : {R"({"type":"object","properties":{}})", R"("text")", "2.5", "[1,true]"}) {
        auto m = read_plugin_manifest(caps(std::string(R"("tools":[{"name":"n","description":"d","command":"c",)") +
                                           R"("inputSchema":)" + schema + "}]"));
        ASSERT_TRUE(m) << m.error().text();
        // Checked before the dereference below, since an absent schema would leave nothing to
        // read.
        ASSERT_TRUE(m->capabilities->tools[0].input_schema);
        // Compares parsed values, so spacing and the order of object keys play no part.
        EXPECT_EQ(*m->capabilities->tools[0].input_schema, nlohmann::json::parse(schema));
    }
}

// Both overloads must give equal manifests for the same content, and bytes that are not UTF-8 must
// be refused instead of repaired.
TEST(PluginManifestRead, BytesAreReadLikeTextAndNonUtf8StringsFail) {
    const std::string text = with(R"("description":"caf\u00e9 ü")");
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The explicit span selects the overload for bytes; the call below it takes the text one.
    auto from_bytes = read_plugin_manifest(std::span<const std::uint8_t>(bytes));
    auto from_text = read_plugin_manifest(text);
    ASSERT_TRUE(from_bytes) << from_bytes.error().text();
    ASSERT_TRUE(from_text);
    EXPECT_EQ(*from_bytes, *from_text);
    EXPECT_EQ(from_bytes->description, "café ü");

    std::vector<std::uint8_t> bad(bytes);
    // Here the literal is not raw, so \xE9 becomes a single byte. In UTF-8 that byte opens a
    // three-byte sequence, but a closing quote follows, which makes the string invalid.
    const std::string latin1 = with("\"description\":\"caf\xE9\"");
    bad.assign(latin1.begin(), latin1.end());
    auto refused = read_plugin_manifest(std::span<const std::uint8_t>(bad));
    ASSERT_FALSE(refused);
    // Bad encoding counts as a syntax error with a position, not as a wrong type or a missing
    // field.
    EXPECT_EQ(refused.error().category, core::JsonErrorCategory::syntax);
    EXPECT_TRUE(refused.error().has_position());
}

}  // namespace
}  // namespace orvo::qapp
