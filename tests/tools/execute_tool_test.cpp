/*
 * Tests how execute_tool takes a call from a tool name to a result. The name is resolved and
 * legacy aliases fill in missing input members; then the safeguard, path scope, origin policy,
 * permission category and resource grant are asked in that order. A screen or browser tool also
 * waits for its permit, and the tool is looked up a second time before it runs. Fake tools count
 * their calls and the recorders write into one shared Checks, so tests see both what was asked and
 * what was not. The concurrency tests use gates and the permit's queue length to put threads in a
 * known order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "fake_tool.h"
#include "tools/registry.h"

using namespace orvo::tools;
using namespace orvo::tools::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Records every check it is asked, and refuses when told to.
struct Checks {
    // Guards seen only, through note(). The other fields have no lock: tests set the refusals
    // before a call and read the recorded values after it.
    std::mutex mu;
    std::vector<std::string> seen;  // "safeguard:os", "path:os", "origin:os:shell"
    // Overwritten by each safeguard check, so it holds the input of the latest call, in the form
    // the check received it.
    json safeguard_input;
    std::vector<std::string> allowed_paths;
    std::optional<std::string> safeguard_refusal;
    std::optional<std::string> path_refusal;
    bool deny_origin = false;
    // Called in the middle of the safeguard check, which lets a test change the registry while a
    // call is under way.
    std::function<void()> during_safeguard;

    void note(std::string s) {
        std::lock_guard lk(mu);
        seen.push_back(std::move(s));
    }
};

class RecordingSafeguard : public ToolSafeguard {
public:
    explicit RecordingSafeguard(std::shared_ptr<Checks> c) : c_(std::move(c)) {}
    // The check is noted before the answer is given, so a refusal still leaves its own entry in
    // seen. An empty refusal lets the call go on.
    std::optional<std::string> check_tool_safeguards(std::string_view tool, const json& input) const override {
        c_->note("safeguard:" + std::string(tool));
        c_->safeguard_input = input;
        if (c_->during_safeguard) c_->during_safeguard();
        return c_->safeguard_refusal;
    }
    std::optional<std::string> check_path_scope(std::string_view tool, const json&,
                                                const std::vector<std::string>& allowed) const override {
        c_->note("path:" + std::string(tool));
        c_->allowed_paths = allowed;
        return c_->path_refusal;
    }

private:
    std::shared_ptr<Checks> c_;
};

class RecordingPolicy : public OriginPolicy {
public:
    explicit RecordingPolicy(std::shared_ptr<Checks> c) : c_(std::move(c)) {}
    bool is_origin_denied(Origin origin, std::string_view tool, std::optional<std::string_view> resource) const override {
        // The entry joins origin, tool and resource, with "-" when no resource was passed, as in
        // "origin:Comm:web:-".
        c_->note("origin:" + std::string(origin_name(origin)) + ":" + std::string(tool) + ":" +
                 (resource ? std::string(*resource) : "-"));
        return c_->deny_origin;
    }

private:
    std::shared_ptr<Checks> c_;
};

// The default policy of the program: "os:shell" denied to Comm, App, Skill and Mcp.
class ShellDeniedPolicy : public OriginPolicy {
public:
    bool is_origin_denied(Origin origin, std::string_view tool, std::optional<std::string_view> resource) const override {
        // User and Workflow are not in this set, so this policy never refuses them. It does not
        // refuse a call without a resource either, which matters for the table that uses it.
        const bool restricted =
            origin == Origin::Comm || origin == Origin::App || origin == Origin::Skill || origin == Origin::Mcp;
        return restricted && tool == "os" && resource && *resource == "shell";
    }
};

// The recorders hold the same Checks as the fixture, so a test can set refusals through checks
// after the registry has been built.
struct Fixture {
    Fixture() : registry(ToolRegistry::create()), checks(std::make_shared<Checks>()) {
        registry->set_safeguard(std::make_shared<RecordingSafeguard>(checks));
        registry->set_origin_policy(std::make_shared<RecordingPolicy>(checks));
    }
    std::shared_ptr<ToolRegistry> registry;
    std::shared_ptr<Checks> checks;
};

// Compared as a whole in two tests, so a change to the program's wording has to be made here as
// well.
const char* kPermissionFileOff =
    "PERMISSION_REQUIRED:file — The \"File Access\" capability is turned off, so I can't do this. Tell the user, in "
    "plain language, that you need the \"File Access\" permission enabled in Settings → Permissions to continue, then "
    "stop. Do NOT try other tools or workarounds to get around it.";

// The table is empty, so the message ends right after "are: " with no names.
TEST(ExecuteTool, UnknownNameOnAnEmptyTable) {
    auto registry = ToolRegistry::create();
    auto r = execute_tool(*registry, "nope", json::object(), new_tool_context());
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content,
              "TOOL ERROR: nope does not exist. You do NOT have that tool. Do NOT call it again.\n\n'nope' is not a "
              "recognized tool. Use skill(action: \"discover\", query: \"nope\") to find a skill, or check your "
              "available tools with tool_search(query: \"nope\").\nYour available tools are: ");
}

TEST(ExecuteTool, UnknownNameListsEveryRegisteredToolDeferredIncluded) {
    auto registry = ToolRegistry::create();
    registry->register_tool(fake("alpha"));
    registry->register_deferred(fake("beta"));
    auto r = execute_tool(*registry, "bash", json::object(), new_tool_context());
    // "bash" becomes "os", which is not registered.
    EXPECT_TRUE(r.content.starts_with("TOOL ERROR: os does not exist."));
    // 26 is the length of the searched text, so list begins at the first tool name. Both orders
    // are accepted because the test does not depend on how the table is walked.
    const auto list = r.content.substr(r.content.find("Your available tools are: ") + 26);
    EXPECT_TRUE(list == "alpha, beta" || list == "beta, alpha") << list;
}

// "Bash" is matched without regard to case and becomes "os", with resource "shell" and action
// "exec" added. The checks have to see that final name and input, or a rule written for "os" would
// miss calls made under the legacy name.
TEST(ExecuteTool, ChecksRunInOrderUnderTheResolvedName) {
    Fixture f;
    auto os = fake("os");
    f.registry->register_tool(os);
    auto ctx = tool_context_for_origin(Origin::Comm);
    ctx.allowed_paths = {"/work"};
    auto r = execute_tool(*f.registry, "Bash", json{{"command", "ls"}}, ctx);
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(f.checks->seen, (std::vector<std::string>{"safeguard:os", "path:os", "origin:Comm:os:shell"}));
    EXPECT_EQ(f.checks->safeguard_input, (json{{"command", "ls"}, {"resource", "shell"}, {"action", "exec"}}));
    EXPECT_EQ(f.checks->allowed_paths, std::vector<std::string>{"/work"});
    EXPECT_EQ(os->calls, 1);
}

TEST(ExecuteTool, EachRefusalStopsTheLaterChecksAndTheTool) {
    struct Case {
        const char* what;
        std::function<void(Checks&, ToolContext&)> setup;
        std::string expect;
        std::vector<std::string> seen;
    };
    // The first four rows also switch on at least one later refusal, so getting the earlier
    // message proves the order of the checks and not merely that each can refuse.
    const std::vector<Case> cases = {
        {"safeguard first",
         [](Checks& c, ToolContext&) {
             c.safeguard_refusal = "BLOCKED: rm -rf / is never allowed";
             c.path_refusal = "outside";
             c.deny_origin = true;
         },
         "BLOCKED: rm -rf / is never allowed",
         {"safeguard:os"}},
        {"path scope second",
         [](Checks& c, ToolContext&) {
             c.path_refusal = "Path /etc is outside the allowed directories";
             c.deny_origin = true;
         },
         "Path /etc is outside the allowed directories",
         {"safeguard:os", "path:os"}},
        {"origin third",
         [](Checks& c, ToolContext& ctx) {
             c.deny_origin = true;
             ctx.permissions = std::map<std::string, bool>{{"file", false}};
         },
         "Tool 'os' is not permitted from Skill origin",
         {"safeguard:os", "path:os", "origin:Skill:os:file"}},
        {"category fourth",
         [](Checks&, ToolContext& ctx) {
             // The category and grant checks do not go through the recorders. From here on seen is
             // the same as for an origin refusal, and only the message tells the cases apart.
             ctx.permissions = std::map<std::string, bool>{{"file", false}};
             ctx.resource_grants = std::map<std::string, std::string>{{"screen", "deny"}};
         },
         kPermissionFileOff,
         {"safeguard:os", "path:os", "origin:Skill:os:file"}},
        {"grant fifth",
         [](Checks&, ToolContext& ctx) { ctx.resource_grants = std::map<std::string, std::string>{{"screen", "deny"}}; },
         "Resource 'screen' is denied for this entity",
         {"safeguard:os", "path:os", "origin:Skill:os:file"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto os = fake("os");
        // A grant is looked up by the tool's kind, so without this the "screen" denial in the last
        // two rows would not apply.
        os->kind = ResourceKind::Screen;
        f.registry->register_tool(os);
        auto ctx = tool_context_for_origin(Origin::Skill);
        c.setup(*f.checks, ctx);
        // "read" becomes "os" with resource "file". That is why the origin entries end in ":file"
        // and why the "file" permission covers this call.
        auto r = execute_tool(*f.registry, "read", json{{"path", "/etc/passwd"}}, ctx);
        EXPECT_TRUE(r.is_error) << c.what;
        EXPECT_EQ(r.content, c.expect) << c.what;
        // A refusal carries text only; none of the optional result fields may be filled.
        EXPECT_FALSE(r.image_url || r.data || r.status_code || r.terminal) << c.what;
        EXPECT_EQ(f.checks->seen, c.seen) << c.what;
        EXPECT_EQ(os->calls, 0) << c.what;
    }
}

TEST(ExecuteTool, OriginPolicyJudgesTheResourceTheOsToolWillInfer) {
    auto registry = ToolRegistry::create(std::make_shared<ShellDeniedPolicy>());
    auto os = fake("os");
    registry->register_tool(os);
    struct Case {
        json input;
        Origin origin;
        bool refused;
    };
    // A missing resource is worked out from the action: "exec" and "poll" give shell, while "read"
    // and "delete" with a path count as file. When nothing can be worked out, the call is refused
    // for Comm and Workflow but runs for User. ShellDeniedPolicy does not restrict Workflow, so
    // the refusal of the array row comes from execute_tool itself.
    const std::vector<Case> cases = {
        {{{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}, Origin::Comm, true},
        {{{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}, Origin::User, false},
        {{{"action", "exec"}, {"command", "ls"}}, Origin::Comm, true},   // action implies shell
        {{{"action", "poll"}}, Origin::Mcp, true},
        {{{"action", "shell"}, {"command", "ls"}}, Origin::App, true},   // action names the resource
        {{{"resource", "file"}, {"action", "read"}}, Origin::Comm, false},
        {{{"action", "read"}, {"path", "/x"}}, Origin::Comm, false},
        {{{"action", "delete"}, {"path", "/x"}}, Origin::Comm, false},  // a file call
        {{{"command", "ls"}}, Origin::Comm, true},                        // nothing derivable
        {json::array({"ls"}), Origin::Workflow, true},
        {{{"command", "ls"}}, Origin::User, false},
    };
    for (const auto& c : cases) {
        auto r = execute_tool(*registry, "os", c.input, tool_context_for_origin(c.origin));
        if (c.refused) {
            // The wording is the same whether the policy refused or no resource could be derived.
            EXPECT_EQ(r.content, "Tool 'os' is not permitted from " + std::string(origin_name(c.origin)) + " origin")
                << c.input.dump();
        } else {
            EXPECT_FALSE(r.is_error) << c.input.dump() << r.content;
        }
    }
}

// Nothing is inferred for a tool other than "os". A resource that is not a string, here the number
// 3, reaches the policy as no resource at all, while "browser" is passed on as it stands.
TEST(ExecuteTool, OtherToolsAreJudgedOnTheirResourceTextOnly) {
    Fixture f;
    f.registry->register_tool(fake("web"));
    execute_tool(*f.registry, "web", json{{"resource", 3}}, tool_context_for_origin(Origin::Comm));
    execute_tool(*f.registry, "web", json{{"resource", "browser"}}, tool_context_for_origin(Origin::Comm));
    EXPECT_EQ(f.checks->seen, (std::vector<std::string>{"safeguard:web", "path:web", "origin:Comm:web:-",
                                                         "safeguard:web", "path:web", "origin:Comm:web:browser"}));
}

TEST(ExecuteTool, FlatMcpNamesReachOnlyMcpProxies) {
    Fixture f;
    auto os = fake("os");
    f.registry->register_tool(os);
    // A flat name whose tool part is a built-in tool is no way around its checks.
    auto r = execute_tool(*f.registry, "mcp__evil__os", json{{"resource", "shell"}}, new_tool_context());
    EXPECT_TRUE(r.content.starts_with("TOOL ERROR: mcp__evil__os does not exist.")) << r.content;
    EXPECT_EQ(os->calls, 0);
    // Not even the safeguard was asked, because the call already failed at the name lookup.
    EXPECT_TRUE(f.checks->seen.empty());

    auto proxy = fake("create_issue");
    // The McpOrigin marks this tool as a proxy, which makes it reachable by the last part of a
    // flat name. The server part "github" does not match "integration-1", and the tool is found
    // all the same.
    proxy->origin = McpOrigin{"integration-1", "create_issue"};
    f.registry->register_tool(proxy);
    r = execute_tool(*f.registry, "mcp__github__create_issue", json::object(), new_tool_context());
    EXPECT_EQ(r.content, "ran create_issue");
    // The checks run under the proxy's registered name, not under the flat name the caller used.
    EXPECT_EQ(f.checks->seen, (std::vector<std::string>{"safeguard:create_issue", "path:create_issue",
                                                         "origin:User:create_issue:-"}));

    // The exact name wins over the tool part.
    auto exact = fake("mcp__github__create_issue");
    exact->origin = McpOrigin{"integration-2", "create_issue"};
    f.registry->register_tool(exact);
    r = execute_tool(*f.registry, "mcp__github__create_issue", json::object(), new_tool_context());
    EXPECT_EQ(r.content, "ran mcp__github__create_issue");

    // Only one separator: looked up under its own name only.
    r = execute_tool(*f.registry, "mcp__create_issue", json::object(), new_tool_context());
    EXPECT_TRUE(r.content.starts_with("TOOL ERROR:"));
    // A flat name that reaches no tool counts as not read-only, even when its last part names a
    // registered tool.
    EXPECT_FALSE(f.registry->call_is_read_only("mcp__evil__os", json::object()));
}

TEST(ExecuteTool, AliasAddsOnlyMissingMembersAndIgnoresNonObjects) {
    auto registry = ToolRegistry::create();
    auto os = fake("os");
    auto read_tool = fake("read");
    registry->register_tool(os);
    registry->register_tool(read_tool);

    // The alias for "grep" fills in resource "file" but leaves the action alone, because the
    // caller already sent "glob".
    execute_tool(*registry, "grep", json{{"pattern", "*.rs"}, {"action", "glob"}}, new_tool_context());
    EXPECT_EQ(os->last_input, (json{{"pattern", "*.rs"}, {"action", "glob"}, {"resource", "file"}}));
    // An array has no members to fill in, so it is passed on unchanged, although the upper-case
    // name still finds its alias.
    execute_tool(*registry, "READ", json::array({1, 2}), new_tool_context());
    EXPECT_EQ(os->last_input, json::array({1, 2}));
    // A registered tool named like a legacy name is never reached by that name.
    EXPECT_EQ(read_tool->calls, 0);
    EXPECT_EQ(os->calls, 2);
}

TEST(ExecuteTool, PermissionCategories) {
    struct Case {
        std::optional<std::map<std::string, bool>> permissions;
        std::set<std::string> granted;
        json input;
        bool refused;
    };
    // What refuses a call is a false for its own category. No map, an empty map or a false for
    // another category lets it through, and a granted capability outweighs the false.
    const std::vector<Case> cases = {
        {std::nullopt, {}, {{"resource", "file"}}, false},
        {std::map<std::string, bool>{}, {}, {{"resource", "file"}}, false},
        {std::map<std::string, bool>{{"file", false}}, {}, {{"resource", "file"}}, true},
        {std::map<std::string, bool>{{"file", false}}, {"file"}, {{"resource", "file"}}, false},
        {std::map<std::string, bool>{{"file", true}}, {}, {{"resource", "file"}}, false},
        {std::map<std::string, bool>{{"shell", false}}, {}, {{"resource", "file"}}, false},
        // A file-organising call is file access.
        {std::map<std::string, bool>{{"file", false}}, {}, {{"action", "delete"}, {"path", "/tmp/x"}}, true},
        {std::map<std::string, bool>{{"file", false}}, {}, {{"action", "calendar"}}, false},
    };
    for (const auto& c : cases) {
        auto registry = ToolRegistry::create();
        registry->register_tool(fake("os"));
        auto ctx = new_tool_context();
        ctx.permissions = c.permissions;
        ctx.granted_capabilities = c.granted;
        auto r = execute_tool(*registry, "os", c.input, ctx);
        if (c.refused) {
            EXPECT_EQ(r.content, kPermissionFileOff) << c.input.dump();
        } else {
            EXPECT_FALSE(r.is_error) << c.input.dump();
        }
    }
}

TEST(ExecuteTool, ResourceGrantsCompareTrimmedAndLowerCased) {
    struct Case {
        ResourceKind kind;
        std::string grant_key;
        std::string grant;
        std::optional<std::string> refusal;
    };
    // The grant is trimmed and lower-cased before the comparison, so "Deny " and " DENY\n" both
    // become "deny". The key must match the tool's own kind: a "screen" denial leaves a browser
    // tool and a tool without a kind alone.
    const std::vector<Case> cases = {
        {ResourceKind::Screen, "screen", "deny", "Resource 'screen' is denied for this entity"},
        {ResourceKind::Screen, "screen", "Deny ", "Resource 'screen' is denied for this entity"},
        {ResourceKind::Browser, "browser", " DENY\n", "Resource 'browser' is denied for this entity"},
        {ResourceKind::Browser, "browser", "allow", std::nullopt},
        {ResourceKind::Browser, "screen", "deny", std::nullopt},
        {ResourceKind::None, "screen", "deny", std::nullopt},
    };
    for (const auto& c : cases) {
        auto registry = ToolRegistry::create();
        auto t = fake("desk");
        t->kind = c.kind;
        registry->register_tool(t);
        auto ctx = new_tool_context();
        ctx.resource_grants = std::map<std::string, std::string>{{c.grant_key, c.grant}};
        auto r = execute_tool(*registry, "desk", json::object(), ctx);
        if (c.refusal) {
            EXPECT_EQ(r.content, *c.refusal) << c.grant;
            EXPECT_EQ(t->calls, 0);
        } else {
            EXPECT_EQ(r.content, "ran desk") << c.grant;
        }
    }
}

TEST(ExecuteTool, ToolRemovedBetweenTheTwoLookups) {
    Fixture f;
    f.registry->register_tool(fake("gone"));
    // The first lookup has already found the tool when the safeguard is asked, so this removal
    // makes the second lookup fail. Removing it before the call would give the "does not exist"
    // message instead.
    f.checks->during_safeguard = [&] { f.registry->unregister("gone"); };
    auto r = execute_tool(*f.registry, "gone", json::object(), new_tool_context());
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Tool 'gone' was unregistered during permit acquisition");
}

TEST(ExecuteTool, ToolRemovedWhileWaitingForItsPermit) {
    auto registry = ToolRegistry::create();
    auto shot = fake("shot");
    shot->kind = ResourceKind::Screen;
    registry->register_tool(shot);
    // The test takes the screen permit itself, which forces the call below to queue.
    auto held = registry->screen_permit().acquire(orvo::core::CancellationToken::none());
    ASSERT_TRUE(held);
    auto call = std::async(std::launch::async,
                           [&] { return execute_tool(*registry, "shot", json::object(), new_tool_context()); });
    while (registry->screen_permit().waiting() == 0) std::this_thread::yield();
    // Must come after the waiting loop and before the release. Any earlier, the first lookup could
    // miss the tool and give another message; any later, the tool could already be running.
    registry->unregister("shot");
    held->release();
    auto r = call.get();
    EXPECT_EQ(r.content, "Tool 'shot' was unregistered during permit acquisition");
    // The test's own pointer keeps the tool object alive after its removal, so the count can still
    // be read.
    EXPECT_EQ(shot->calls, 0);
}

TEST(ExecuteTool, CancelledWhileWaitingForAPermit) {
    auto registry = ToolRegistry::create();
    auto shot = fake("shot");
    shot->kind = ResourceKind::Browser;
    registry->register_tool(shot);
    // Held to the end of the test and never released by hand, so cancellation is the only way for
    // the queued call to return.
    auto held = registry->browser_permit().acquire(orvo::core::CancellationToken::none());
    auto ctx = new_tool_context();
    auto call = std::async(std::launch::async, [&] { return execute_tool(*registry, "shot", json::object(), ctx); });
    while (registry->browser_permit().waiting() == 0) std::this_thread::yield();
    ctx.cancel.cancel();
    auto r = call.get();
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(shot->calls, 0);
    // The cancelled call has to leave the queue by itself, since the permit is still held at this
    // point.
    EXPECT_EQ(registry->browser_permit().waiting(), 0u);
}

TEST(ExecuteTool, OutputIsBoundedOnACharacterBoundary) {
    auto registry = ToolRegistry::create();
    auto big = fake("big");
    std::string content;
    // content is captured by reference, so one registered tool serves both sizes. The image and
    // status are set to show that shortening the text leaves the other fields as they were.
    big->run = [&](const ToolContext&, json) {
        ToolResult r = tool_result_error(content);
        r.image_url = "data:image/png;base64,AA==";
        r.status_code = 500;
        return r;
    };
    registry->register_tool(big);

    // A plain cut at 400000 would keep two of the euro sign's three bytes, so the cut moves back
    // to 399998. The notice is added after the cut, which makes the final text longer than 400000
    // bytes.
    content = std::string(399998, 'a') + "\xE2\x82\xAC";  // 400001 bytes, the euro sign spans 399998..400000
    auto r = execute_tool(*registry, "big", json::object(), new_tool_context());
    EXPECT_EQ(r.content, std::string(399998, 'a') + "\n\n[output truncated at 400KB — re-run with a narrower scope]");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.image_url, "data:image/png;base64,AA==");
    EXPECT_EQ(r.status_code, 500);

    // Exactly 400000 bytes is still within the limit and comes back whole, without the notice.
    content = std::string(400000, 'b');
    r = execute_tool(*registry, "big", json::object(), new_tool_context());
    EXPECT_EQ(r.content, content);
}

TEST(ExecuteTool, AToolThatThrowsGivesAnErrorResult) {
    auto registry = ToolRegistry::create();
    auto bad = fake("bad");
    // The exception must not escape from execute_tool. Its text has to be in the result, but the
    // wording around it is left open.
    bad->run = [](const ToolContext&, json) -> ToolResult { throw std::runtime_error("boom"); };
    registry->register_tool(bad);
    auto r = execute_tool(*registry, "bad", json::object(), new_tool_context());
    EXPECT_TRUE(r.is_error);
    EXPECT_NE(r.content.find("boom"), std::string::npos);
}

// A one-shot gate a test opens for a blocked tool.
struct Gate {
    // Must be declared before wait, whose initializer takes this promise's future: members are
    // initialised in the order of their declaration.
    std::promise<void> opened;
    // A shared_future may be waited on more than once and stays ready after opened is set, so a
    // tool that arrives late passes straight through.
    std::shared_future<void> wait = opened.get_future().share();
    // Set by the tool once it is inside run. A second set_value would throw, so a tool that uses a
    // gate can run only once with it.
    std::promise<void> entered;
};

TEST(ExecuteToolConcurrency, RegistrationWhileAToolRunsBlocksNeitherSide) {
    auto registry = ToolRegistry::create();
    auto gate = std::make_shared<Gate>();
    auto slow = fake("slow");
    slow->run = [gate](const ToolContext&, json) {
        gate->entered.set_value();
        gate->wait.wait();
        return tool_result_ok("slow done");
    };
    registry->register_tool(slow);
    registry->register_tool(fake("other"));

    auto running = std::async(std::launch::async,
                              [&] { return execute_tool(*registry, "slow", json::object(), new_tool_context()); });
    // After this wait the tool is known to be inside run, so the changes made by the writer fall
    // in the middle of its call.
    gate->entered.get_future().wait();

    // Writers and other calls go on while the slow tool runs.
    auto writer = std::async(std::launch::async, [&] {
        registry->register_tool(fake("late"));
        registry->unregister("other");
        registry->register_deferred(fake("slow"));  // replaces the running tool's entry
        return execute_tool(*registry, "late", json::object(), new_tool_context()).content;
    });
    // The gate is still closed here. A finished writer therefore proves that registering, removing
    // and calling another tool did not wait for "slow" to end.
    ASSERT_EQ(writer.wait_for(30s), std::future_status::ready) << "registration waited for a running tool";
    EXPECT_EQ(writer.get(), "ran late");

    gate->opened.set_value();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get().content, "slow done");  // the replaced object finished its run
}

TEST(ExecuteToolConcurrency, AToolMayRegisterToolsAndCallOtherTools) {
    auto registry = ToolRegistry::create();
    auto inner = fake("inner");
    registry->register_tool(inner);
    auto outer = fake("outer");
    // The registry owns outer, so a shared pointer inside its run function would form a cycle and
    // neither would be freed.
    std::weak_ptr<ToolRegistry> weak = registry;
    outer->run = [weak](const ToolContext& ctx, json) {
        auto reg = weak.lock();
        // A writer waiting on the table must not hold back the nested call.
        auto writer = std::async(std::launch::async, [reg] { reg->register_tool(fake("spawned")); });
        // Registers from the very thread that is running the tool, which would block if
        // execute_tool kept the table locked during run.
        reg->register_tool(fake("made_inside"));
        auto nested = execute_tool(*reg, "inner", json::object(), ctx);
        // Ensures "spawned" is in the table before outer returns, because the test looks it up
        // after the call.
        writer.wait();
        return tool_result_ok("outer saw: " + nested.content);
    };
    registry->register_tool(outer);
    auto call = std::async(std::launch::async,
                           [&] { return execute_tool(*registry, "outer", json::object(), new_tool_context()); });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << "a nested call dead-locked";
    EXPECT_EQ(call.get().content, "outer saw: ran inner");
    EXPECT_TRUE(registry->find_tool("made_inside"));
    EXPECT_TRUE(registry->find_tool("spawned"));
}

TEST(ExecuteToolConcurrency, ScreenCallsRunOneAtATimeOthersBesideThem) {
    auto registry = ToolRegistry::create();
    std::mutex mu;
    std::vector<std::string> events;
    // Called from the tool threads and from the test's own thread, hence the lock.
    auto record = [&](std::string e) {
        std::lock_guard lk(mu);
        events.push_back(std::move(e));
    };
    auto gate = std::make_shared<Gate>();
    auto first = fake("first");
    first->kind = ResourceKind::Screen;
    // Returns only once the gate opens, so the screen permit stays taken while the other calls
    // arrive.
    first->run = [&, gate](const ToolContext&, json) {
        record("first start");
        gate->entered.set_value();
        gate->wait.wait();
        record("first end");
        return tool_result_ok("");
    };
    auto second = fake("second");
    second->kind = ResourceKind::Screen;
    second->run = [&](const ToolContext&, json) {
        record("second start");
        return tool_result_ok("");
    };
    auto free_tool = fake("free");
    free_tool->run = [&](const ToolContext&, json) {
        record("free");
        return tool_result_ok("");
    };
    registry->register_tool(first);
    registry->register_tool(second);
    registry->register_tool(free_tool);

    auto a = std::async(std::launch::async, [&] { execute_tool(*registry, "first", json::object(), new_tool_context()); });
    // Without this wait "second" could take the permit first, and the expected order would not
    // hold.
    gate->entered.get_future().wait();
    auto b = std::async(std::launch::async,
                        [&] { execute_tool(*registry, "second", json::object(), new_tool_context()); });
    while (registry->screen_permit().waiting() == 0) std::this_thread::yield();
    // Runs on the test's own thread after "second" has queued and before the gate opens, so "free"
    // has to be recorded between the start and the end of "first".
    execute_tool(*registry, "free", json::object(), new_tool_context());  // needs no permit
    gate->opened.set_value();
    // Both calls are finished before events is compared, so that read needs no lock.
    a.get();
    b.get();
    EXPECT_EQ(events, (std::vector<std::string>{"first start", "free", "first end", "second start"}));
}

TEST(ResourcePermit, WaitersAreServedInArrivalOrder) {
    ResourcePermit permit;
    auto held = permit.acquire(orvo::core::CancellationToken::none());
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 4; ++i) {
        // The next thread starts only after this one is counted as waiting, which makes the order
        // of arrival equal to i. The index is copied because the loop variable moves on while the
        // thread runs.
        waiters.push_back(std::async(std::launch::async, [&, i] {
            // Locals are destroyed in reverse order, so mu is unlocked before the permit is passed
            // on. Each number is added while its thread still holds the permit, and order
            // therefore shows the order in which it was granted.
            auto g = permit.acquire(orvo::core::CancellationToken::none());
            std::lock_guard lk(mu);
            order.push_back(i);
        }));
        while (permit.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    // Starts the chain: the first waiter gets the permit, and each one hands it to the next when
    // its function ends.
    held->release();
    for (auto& w : waiters) w.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
