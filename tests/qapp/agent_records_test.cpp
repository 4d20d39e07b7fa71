// The records of an agent definition: each read from text and from a value
// parsed earlier (both must agree), their errors, and their written form
// read back equal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "qapp/agent/agent_records.h"

namespace orvo::qapp::agent {
namespace {

// One row of a table: the input and the outcome expected of it. An empty error means the input
// must read, so a row cannot expect an error with an empty message.
struct Case {
    std::string input;
    std::string error;  // the message without position; empty: reads
};

// Reads every row from text and, when the text is JSON, from the parsed
// value too; both give the same outcome but for repeated keys. Read rows are written and read back
// equal.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Names the input in each failure below, since all rows share the same checks.
        SCOPED_TRACE(c.input);
        auto from_text = core::read_json<T>(c.input);
        if (c.error.empty()) {
            // ASSERT returns from this function, so the first row with the wrong outcome ends its
            // table; the EXPECT checks let the remaining rows run.
            ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
            auto again = core::read_json<T>(core::write_json(*from_text));
            ASSERT_TRUE(again.has_value()) << core::write_json(*from_text) << ": " << again.error().text();
            EXPECT_EQ(*again, *from_text) << core::write_json(*from_text);
        } else {
            // The message after the check is evaluated only if the check fails, that is when a
            // value is there, so dereferencing it is sound.
            ASSERT_FALSE(from_text.has_value()) << core::write_json(*from_text);
            EXPECT_EQ(from_text.error().message, c.error);
            // The position is required to exist but its numbers are not compared, which keeps the
            // rows free of line and column.
            EXPECT_TRUE(from_text.error().has_position());
        }
        // Input that does not parse as JSON has no value to read from, so the second half is
        // skipped for it.
        auto value = core::parse_json(c.input);
        if (!value) continue;
        auto from_value = core::read_json_value<T>(*value);
        // A value parsed earlier holds a repeated key once, with its later value.
        if (c.error.starts_with("duplicate field")) {
            // The parsed value has already lost the repeat, so the record must read here although
            // the same text failed above.
            EXPECT_TRUE(from_value.has_value());
            continue;
        }
        // Only success or failure is compared between the two routes, not the wording; values are
        // compared when both succeed.
        EXPECT_EQ(from_value.has_value(), from_text.has_value());
        if (from_value && from_text) {
            EXPECT_EQ(*from_value, *from_text);
        }
    }
}

TEST(AgentTriggerRecord, ReadsTheSixKindsAndRefusesTheRest) {
    // Type names are matched in exact case, so a capital makes an unknown variant, and the message
    // lists the names that are accepted.
    const std::string kinds = "unknown variant `Manual`, expected one of `schedule`, `heartbeat`, `event`, `watch`, "
                              "`folder`, `manual`";
    // The type may stand after other members, and unknown members are ignored, so a misspelt
    // "debounce" leaves the default in place while a misspelt "Plugin" ends as a missing field.
    // Optional fields take null; interval and sources do not. In the array form the type is taken
    // off first and lengths count what remains: ["manual",1] has length 1 and ["heartbeat"] has
    // length 0. The restart delay covers the full u64 range, up to 18446744073709551615, and
    // refuses -1 and 2.5.
    expect_cases<AgentTrigger>({
        {R"({"type":"manual"})", ""},
        {R"({"type":"manual","cron":"0 9 * * *"})", ""},
        {R"(["manual"])", ""},
        {R"(["manual",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"type":"Manual"})", kinds},
        {R"({"type":"Schedule"})",
         "unknown variant `Schedule`, expected one of `schedule`, `heartbeat`, `event`, `watch`, `folder`, `manual`"},
        {R"({"type":null})", "invalid type: null, expected variant identifier"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"("manual")", "invalid type: string \"manual\", expected internally tagged enum AgentTrigger"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum AgentTrigger"},
        {R"(null)", "invalid type: null, expected internally tagged enum AgentTrigger"},
        {R"({"cron":"0 9 * * *","type":"schedule"})", ""},
        {R"({"type":"schedule","schedule":null})", ""},
        {R"({"type":"heartbeat"})", "missing field `interval`"},
        {R"({"type":"heartbeat","interval":"30m","window":null})", ""},
        {R"({"type":"heartbeat","interval":null})", "invalid type: null, expected a string"},
        {R"({"type":"event"})", ""},
        {R"({"type":"event","sources":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"event","sources":"account.connected"})",
         "invalid type: string \"account.connected\", expected a sequence"},
        {R"({"type":"watch","plugin":"mail"})", ""},
        {R"({"type":"watch","command":"watch"})", "missing field `plugin`"},
        {R"({"type":"watch","Plugin":"mail"})", "missing field `plugin`"},
        {R"({"type":"watch","plugin":"m","restart_delay_secs":0})", ""},
        {R"({"type":"watch","plugin":"m","restart_delay_secs":18446744073709551615})", ""},
        {R"({"type":"watch","plugin":"m","restart_delay_secs":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"watch","plugin":"m","restart_delay_secs":2.5})",
         "invalid type: floating point `2.5`, expected u64"},
        {R"({"type":"watch","plugin":"m","restart_delay_secs":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"type":"folder","path":"/tmp"})", ""},
        {R"({"type":"folder","path":"/tmp","recursive":"false"})",
         "invalid type: string \"false\", expected a boolean"},
        {R"({"type":"folder"})", "missing field `path`"},
        {R"({"type":"folder","path":"/tmp","debounce":10})", ""},
        {R"({"type":"manual","type":"manual"})", "duplicate field `type`"},
        {R"({"type":"watch","plugin":"a","plugin":"b"})", "duplicate field `plugin`"},
        {R"(["heartbeat","30m"])", ""},
        {R"(["heartbeat"])", "invalid length 0, expected struct variant AgentTrigger::Heartbeat with 2 elements"},
        {R"(["watch"])", "invalid length 0, expected struct variant AgentTrigger::Watch with 4 elements"},
        {R"(["folder"])", "invalid length 0, expected struct variant AgentTrigger::Folder with 4 elements"},
        {R"(["schedule"])", ""},
        {R"(["watch","mail","inbox",null,10])", ""},
        {R"(["watch","mail","inbox",null,10,1])", "invalid length 5, expected 4 elements in sequence"},
    });
}

TEST(AgentTriggerRecord, KeepsItsValuesAndWritesTheShortForms) {
    auto folder = core::read_json<AgentTrigger>(R"({"type":"folder","path":"/tmp"})");
    ASSERT_TRUE(folder);
    // Only the path was given: the extensions default to none, recursive to true and the debounce
    // time to 2 seconds.
    EXPECT_EQ(*folder, AgentTrigger(FolderTrigger{"/tmp", {}, true, 2}));
    auto watch = core::read_json<AgentTrigger>(R"(["watch","mail","inbox",null,10])");
    ASSERT_TRUE(watch);
    // The values after the type fill plugin, command, event and restart delay in that order, and
    // the null leaves the event absent.
    EXPECT_EQ(*watch, AgentTrigger(WatchTrigger{"mail", "inbox", std::nullopt, 10}));
    auto tagged_last = core::read_json<AgentTrigger>(R"({"cron":"0 9 * * *","type":"schedule"})");
    ASSERT_TRUE(tagged_last);
    // The cron text came before the type was known, so the reader must hold on to earlier members
    // until it can choose the kind.
    EXPECT_EQ(std::get<ScheduleTrigger>(*tagged_last).cron, "0 9 * * *");

    struct Written {
        AgentTrigger trigger;
        std::string text;
    };
    // Absent values are not written alike: a heartbeat without a window writes null, while a
    // schedule text or a watch event that is absent is left out. An empty command is still
    // written. The type comes first in each row.
    for (const auto& w : std::vector<Written>{
             {ManualTrigger{}, R"({"type":"manual"})"},
             {HeartbeatTrigger{"30m", std::nullopt}, R"({"type":"heartbeat","interval":"30m","window":null})"},
             {WatchTrigger{"mail", "", std::nullopt, 5}, R"({"type":"watch","plugin":"mail","command":"","restart_delay_secs":5})"},
             {ScheduleTrigger{"0 9 * * *", std::nullopt}, R"({"type":"schedule","cron":"0 9 * * *"})"},
             {FolderTrigger{"/in", {}, true, 2}, R"({"type":"folder","path":"/in","extensions":[],"recursive":true,"debounce_secs":2})"},
             {EventTrigger{{"a.*"}}, R"({"type":"event","sources":["a.*"]})"},
         }) {
        EXPECT_EQ(core::write_json(w.trigger), w.text);
        // Reading the text back must give the same trigger, whichever way an absent value was
        // written.
        EXPECT_EQ(core::read_json<AgentTrigger>(w.text).value(), w.trigger);
    }
}

TEST(AgentActivityRecord, ReadsItsFieldsAndRefusesWrongKinds) {
    // The accepted spellings are two per policy; full upper case is not among them.
    const std::string spellings = "unknown variant `SKIP`, expected one of `NotifyOwner`, `notify_owner`, `Skip`, "
                                  "`skip`, `Abort`, `abort`";
    // A fallback may also be an object with exactly one key, the policy, and null as its value; no
    // key or two keys give a length error. Counts are u32, so 4294967295 reads and 4294967296 does
    // not. label and params accept null, but token_budget, type and the lists do not. A branch's
    // "next_id" is ignored, as the member is called "nextId". The positional form has 13 places,
    // of which only the first, the id, is required; a fourteenth value is trailing.
    expect_cases<AgentActivity>({
        {R"({"id":"a"})", ""},
        {R"({"id":""})", ""},
        {R"({"type":"x"})", "missing field `id`"},
        {R"({"id":"a","type":"Research"})", ""},
        {R"({"id":"a","on_error":"skip"})", "invalid type: string \"skip\", expected struct AgentOnError"},
        {R"({"id":"a","on_error":{"fallback":"SKIP"}})", spellings},
        {R"({"id":"a","on_error":{"fallback":{"abort":1}}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"id":"a","on_error":{"fallback":{}}})", "invalid length 0, expected map with a single key"},
        {R"({"id":"a","on_error":{"fallback":{"abort":null,"skip":null}}})",
         "invalid length 2, expected map with a single key"},
        {R"({"id":"a","on_error":{"retry":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","on_error":{"retry":1.5}})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":"a","on_error":{"retry":"3"}})", "invalid type: string \"3\", expected u32"},
        {R"({"id":"a","token_budget":{"max":4294967295}})", ""},
        {R"({"id":"a","token_budget":{"max":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"a","token_budget":null})", "invalid type: null, expected struct AgentTokenBudget"},
        {R"({"id":"a","label":null,"params":null})", ""},
        {R"({"id":"a","params":[1,2]})", ""},
        {R"({"id":"a","type":null})", "invalid type: null, expected a string"},
        {R"({"id":"a","skills":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"a","branches":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"a","skills":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"id":"a","branches":[{"nextId":"b"}]})", "missing field `label`"},
        {R"({"id":"a","branches":[{"label":"True","next_id":"b"}]})", ""},
        {R"({"id":"a","min_iterations":3,"description":"x"})", ""},
        {R"(["a"])", ""},
        {R"([])", "invalid length 0, expected struct AgentActivity with 13 elements"},
        {R"(["a","","",null,[],[],[],[],"",[],null,{},{},1])", "trailing characters"},
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"id":"a","branches":[[]]})", "invalid length 0, expected struct AgentBranch with 2 elements"},
    });
}

TEST(AgentActivityRecord, FallbackTakesSixSpellingsAndWritesLowerCase) {
    struct Row {
        std::string text;
        FallbackPolicy policy;
    };
    // The lower-case "abort" is tried as the key of an object, the others as plain strings. Both
    // forms end in the same policy.
    for (const auto& row : std::vector<Row>{{R"("NotifyOwner")", FallbackPolicy::NotifyOwner},
                                            {R"("notify_owner")", FallbackPolicy::NotifyOwner},
                                            {R"("Skip")", FallbackPolicy::Skip},
                                            {R"("skip")", FallbackPolicy::Skip},
                                            {R"("Abort")", FallbackPolicy::Abort},
                                            {R"({"abort":null})", FallbackPolicy::Abort}}) {
        auto p = core::read_json<FallbackPolicy>(row.text);
        ASSERT_TRUE(p) << row.text;
        EXPECT_EQ(*p, row.policy);
    }
    // Whichever spelling was read, the written one is lower case with underscores.
    EXPECT_EQ(core::write_json(FallbackPolicy::NotifyOwner), R"("notify_owner")");
    EXPECT_EQ(core::write_json(FallbackPolicy::Skip), R"("skip")");
    // With only an id given, the activity gets a budget of 4096, one retry and NotifyOwner as its
    // fallback.
    auto a = core::read_json<AgentActivity>(R"({"id":"a"})").value();
    EXPECT_EQ(a.token_budget.max, 4096u);
    EXPECT_EQ(a.on_error.retry, 1u);
    EXPECT_EQ(a.on_error.fallback, FallbackPolicy::NotifyOwner);
    // Of the 13 members, label, branches and params are left out here because they are absent or
    // empty. The other empty strings and lists are written, and so are the defaults of the budget
    // and the error handling.
    EXPECT_EQ(core::write_json(a),
              R"({"id":"a","type":"","intent":"","skills":[],"mcps":[],"cmds":[],"model":"","steps":[],)"
              R"("token_budget":{"max":4096},"on_error":{"retry":1,"fallback":"notify_owner"}})");
}

TEST(WorkflowBindingRecord, ReadsBindingsConnectionsAndBudgets) {
    // The trigger is the one required member, in the object form and in the array form. emit
    // accepts null; description, budget, activities, connections and inputs can be left out but
    // not set to null. A connection needs both ends, and its label may be null or missing. An
    // empty connection names "from" as missing, the first of its required members. The values in
    // inputs can be of any JSON kind, null included.
    expect_cases<WorkflowBinding>({
        {R"({"trigger":{"type":"manual"}})", ""},
        {R"({"description":"d","activities":[],"budget":{}})", "missing field `trigger`"},
        {R"({"Trigger":{"type":"manual"}})", "missing field `trigger`"},
        {R"({"trigger":{"type":"manual"},"name":"x"})", ""},
        {R"({"trigger":{"type":"manual"},"emit":null})", ""},
        {R"({"trigger":{"type":"manual"},"emit":""})", ""},
        {R"({"trigger":{"type":"manual"},"description":null})", "invalid type: null, expected a string"},
        {R"({"trigger":{"type":"manual"},"budget":null})", "invalid type: null, expected struct AgentBudget"},
        {R"({"trigger":{"type":"manual"},"activities":null})", "invalid type: null, expected a sequence"},
        {R"({"trigger":{"type":"manual"},"connections":null})", "invalid type: null, expected a sequence"},
        {R"({"trigger":{"type":"manual"},"inputs":null})", "invalid type: null, expected a map"},
        {R"({"trigger":{"type":"manual"},"budget":{"total_per_run":4294967295}})", ""},
        {R"({"trigger":{"type":"manual"},"budget":{"total_per_run":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"trigger":{"type":"manual"},"budget":{"cost_estimate":2}})", "invalid type: integer `2`, expected a string"},
        {R"({"trigger":{"type":"manual"},"connections":[{"from":"a"}]})", "missing field `to`"},
        {R"({"trigger":{"type":"manual"},"connections":[{}]})", "missing field `from`"},
        {R"({"trigger":{"type":"manual"},"connections":[{"from":"a","to":"b","label":null}]})", ""},
        {R"({"trigger":{"type":"manual"},"connections":[["a"]]})",
         "invalid length 1, expected struct WorkflowConnection with 3 elements"},
        {R"([{"type":"manual"}])", ""},
        {R"([])", "invalid length 0, expected struct WorkflowBinding with 7 elements"},
        {R"({"trigger":{"type":"manual"},"inputs":{"a":[1],"b":{"c":null},"n":5,"t":true,"z":null}})", ""},
        {R"({"trigger":{"type":"manual"},"description":"a","description":"b"})", "duplicate field `description`"},
        {R"(7)", "invalid type: integer `7`, expected struct WorkflowBinding"},
    });
    auto b = core::read_json<WorkflowBinding>(R"({"trigger":{"type":"manual"},"emit":""})").value();
    // An empty emit is kept as a present, empty string, which is distinct from an absent one.
    EXPECT_EQ(b.emit, std::optional<std::string>(""));
    EXPECT_TRUE(b.activities.empty());
    EXPECT_EQ(b.budget, AgentBudget{});
    // A repeated key inside inputs is no error, unlike a repeated member of the record itself:
    // inputs is a free map, and the later value wins.
    auto repeated = core::read_json<WorkflowBinding>(R"({"trigger":{"type":"manual"},"inputs":{"a":1,"a":2}})").value();
    EXPECT_EQ(repeated.inputs.at("a"), nlohmann::json(2));
    // Connections are left out when there are none, emit when absent.
    EXPECT_EQ(core::write_json(core::read_json<WorkflowBinding>(R"({"trigger":["manual"]})").value()),
              R"({"trigger":{"type":"manual"},"description":"","inputs":{},"activities":[],)"
              R"("budget":{"total_per_run":0,"cost_estimate":""}})");
}

TEST(InputsToolsScopesRecords, ReadTheirFormsAndOptions) {
    // Ends each error about an option of the wrong kind, after the part that names what was found.
    const std::string option_kind = ", expected a string or { value, label } object";
    // No member of an input is required, so an empty object reads, but null is still refused for
    // type and required. A default can be any JSON value. An option is a string or an object with
    // a value; the array form that records elsewhere accept is refused for it. The positional
    // input has nine places, so the tenth value in the second-last row is trailing.
    expect_cases<AgentInputField>({
        {R"({})", ""},
        {R"({"type":null})", "invalid type: null, expected a string"},
        {R"({"default":null})", ""},
        {R"({"default":false})", ""},
        {R"({"default":{}})", ""},
        {R"({"required":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"required":null})", "invalid type: null, expected a boolean"},
        {R"({"options":["in_progress","on-hold","my_big-deal","Done",""]})", ""},
        {R"({"options":[{"value":"us_east"}]})", ""},
        {R"({"options":[{"value":"us_east","label":null}]})", ""},
        {R"({"options":[{"label":"US East"}]})", "missing field `value`"},
        {R"({"options":[5]})", "invalid type: integer `5`" + option_kind},
        {R"({"options":[true]})", "invalid type: boolean `true`" + option_kind},
        {R"({"options":[null]})", "invalid type: null" + option_kind},
        {R"({"options":[["a"]]})", "invalid type: sequence" + option_kind},
        {R"({"options":[{"value":"a","icon":"x"}]})", ""},
        {R"(["region","Region"])", ""},
        {R"(["k","l",null,null,"text",false,null,null,[],1])", "trailing characters"},
        {R"(null)", "invalid type: null, expected struct AgentInputField"},
    });
    // A plain string becomes an option with itself as the value, and its label gets spaces for
    // underscores and hyphens: "my_big-deal" is shown as "my big deal". Letters keep their case,
    // unlike in the labels made for inputs. An object without a label takes its value as it
    // stands, so "us_east" keeps the underscore.
    auto options = core::read_json<AgentInputField>(
                       R"({"options":["in_progress","on-hold","my_big-deal","Done","",{"value":"us_east"},)"
                       R"({"value":"v","label":"US East"}]})")
                       .value()
                       .options;
    EXPECT_EQ(options, (std::vector<InputOption>{{"in_progress", "in progress"},
                                                 {"on-hold", "on hold"},
                                                 {"my_big-deal", "my big deal"},
                                                 {"Done", "Done"},
                                                 {"", ""},
                                                 {"us_east", "us_east"},
                                                 {"v", "US East"}}));
    auto field = core::read_json<AgentInputField>(R"({})").value();
    EXPECT_EQ(field.type, "text");
    // The absent name, description, default and placeholder are left out, as is the empty list of
    // options, while the empty key and label are written.
    EXPECT_EQ(core::write_json(field), R"({"key":"","label":"","type":"text","required":false})");
    // A default of 0 is a value and must be written. The string option is written as an object
    // with its label spelled out, so reading it again does not derive the label anew.
    EXPECT_EQ(core::write_json(core::read_json<AgentInputField>(R"({"default":0,"options":["a_b"]})").value()),
              R"({"key":"","label":"","type":"text","required":false,"default":0,"options":[{"value":"a_b","label":"a b"}]})");

    // The first four members are required and input_schema is optional. The array of three values
    // stops before the path and is refused; with a fourth it reads.
    expect_cases<AgentToolDef>({
        {R"({"name":"n","description":"d","method":"get","path":"/x"})", ""},
        {R"({"name":"n","description":"d"})", "missing field `method`"},
        {R"({})", "missing field `name`"},
        {R"(["lookup","Looks up an item","GET"])", "invalid length 3, expected struct AgentToolDef with 5 elements"},
        {R"(["lookup","Looks up an item","GET","/l"])", ""},
        {R"({"name":"n","description":"d","method":"GET","path":"/x","input_schema":null})", ""},
    });
    auto tool = core::read_json<AgentToolDef>(R"({"name":"n","description":"d","method":"get","path":"/x"})").value();
    // The method keeps its lower case, as reading does not normalise it. The absent schema is
    // written as null here, not left out.
    EXPECT_EQ(core::write_json(tool), R"({"name":"n","description":"d","method":"get","path":"/x","input_schema":null})");

    // A scope holds three lists, each empty when missing, so a fourth array is trailing. The scope
    // itself must be an object or an array: null does not stand for an empty one.
    expect_cases<ToolScope>({
        {R"({})", ""},
        {R"({"tools":["web"]})", ""},
        {R"(null)", "invalid type: null, expected struct ToolScope"},
        {R"("all")", "invalid type: string \"all\", expected struct ToolScope"},
        {R"([["web"],["research"]])", ""},
        {R"([[],[],[],[]])", "trailing characters"},
    });
}

TEST(SmallRecords, RequiresPricingDefaultsAndMemory) {
    // Repeated plugin names are accepted, and null is refused for the record as well as for its
    // list.
    expect_cases<AgentRequires>({
        {R"({})", ""},
        {R"(null)", "invalid type: null, expected struct AgentRequires"},
        {R"({"plugins":["a","a"]})", ""},
        {R"({"plugins":null})", "invalid type: null, expected a sequence"},
    });
    // Only the model is required. A cost may be negative or missing, but not null or a number in
    // quotes, and unknown members are ignored whatever their value.
    expect_cases<AgentPricing>({
        {R"({"model":"monthly_fixed"})", ""},
        {R"({"cost":5})", "missing field `model`"},
        {R"({"model":"m","cost":-2.5,"extra":[1]})", ""},
        {R"({"model":"m","cost":"10"})", "invalid type: string \"10\", expected a floating-point number"},
        {R"({"model":"m","cost":null})", "invalid type: null, expected a floating-point number"},
        {R"(["monthly_fixed"])", ""},
        {R"([])", "invalid length 0, expected struct AgentPricing with 2 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct AgentPricing"},
    });
    // The exponent form and a whole number both read as floating point: 1e2 gives 100.0 and 10
    // gives 10.0.
    EXPECT_EQ(core::read_json<AgentPricing>(R"({"model":"m","cost":1e2})").value().cost, 100.0);
    EXPECT_EQ(core::read_json<AgentPricing>(R"({"model":"m","cost":10})").value().cost, 10.0);
    // Numbers beyond the range of a double are not read, so a cost is finite.
    EXPECT_FALSE(core::read_json<AgentPricing>(R"({"model":"m","cost":1e400})"));
    expect_cases<AgentDefaults>({{R"({"timezone":"user_local"})", ""}, {R"({})", ""}});
    // In array form context_isolated comes first and the topics second. A topic needs its slug and
    // then its description; with both missing the slug is reported, and a third value is trailing.
    // The rules on slugs and lengths belong to parse_agent_config, so this reader accepts a
    // description of any length.
    expect_cases<MemoryConfig>({
        {R"({"topics":[]})", ""},
        {R"({"context_isolated":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"context_isolated":true})", ""},
        {R"([true])", ""},
        {R"(null)", "invalid type: null, expected struct MemoryConfig"},
        {R"({"topics":[{"slug":"a"}]})", "missing field `description`"},
        {R"({"topics":[{}]})", "missing field `slug`"},
        {R"({"topics":[["notes","My notes"]]})", ""},
        {R"({"topics":[["a","b","c"]]})", "trailing characters"},
        {R"({"topics":[["a"]]})", "invalid length 1, expected struct MemoryTopic with 2 elements"},
        {R"({"topics":[5]})", "invalid type: integer `5`, expected struct MemoryTopic"},
    });
    // Confirms that the lone positional value lands in context_isolated and leaves the topics
    // empty.
    EXPECT_EQ(core::read_json<MemoryConfig>(R"([true])").value(), (MemoryConfig{true, {}}));
}

}  // namespace
}  // namespace orvo::qapp::agent
