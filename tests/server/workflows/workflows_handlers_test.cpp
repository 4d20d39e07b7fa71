// The stored workflows' routes over a real server, a real migrated database,
// a private data directory and the scripted model in process: install with
// its package folder, change, switch, runs and their events, cancel, the
// no-provider failure with its notification, uninstall, tool bindings, and
// an agent's inline run with its progress and outcome line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "agent/run_request.h"
#include "core/fs.h"
#include "db/agent_workflow_queries.h"
#include "db/entity_config_queries.h"
#include "db/task_queries.h"
#include "handler_store_fixture.h"
#include "server/api_handlers.h"
#include "server/runs/event_hub.h"
#include "server/workflows/workflow_catalog.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflow_notifications.h"
#include "server/workflows/workflow_uninstall.h"
#include "server/workflows/workflows_handlers.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/frame_schema.h"
#include "tools/events.h"
#include "tools/install/install_services_slot.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// An activity with no type: running one takes a model call, so a test pushes one script for each
// activity it expects to run. For "a" the intent reads "do a".
json act(const std::string& id) { return {{"id", id}, {"intent", "do " + id}}; }

// The outcome without its value.
template <class T>
WorkflowResult<void> bare(WorkflowResult<T> r) {
    // Only the value is dropped. The error is moved on whole, so its kind and its message can
    // still be checked after results of different value types have been put into one field.
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// A failed call's display text; a call that did not fail shows so.
template <class T>
std::string error_text(const WorkflowResult<T>& r) {
    return r ? std::string("(no error)") : r.error().message();
}

// Gives the definition as text because the install route takes a string. The json type keeps its
// keys sorted, so the same arguments give the same bytes, and tests can compare what was stored
// and what was written to disk with this text directly. The "1" here is the definition's own
// version, not the version of the stored row.
std::string definition_text(const std::string& id, std::vector<std::string> activities) {
    json acts = json::array();
    for (const auto& a : activities) acts.push_back(act(a));
    return json{{"version", "1"}, {"id", id}, {"name", id}, {"activities", acts}}.dump();
}

// Holds one manager, one event hub and one scripted model for a test. SetUp prepares the hub and
// the model but serves nothing: a test calls start() once, before its first request, and has until
// then to fill the install slot.
class WorkflowRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A fatal assertion in the base only returns from the base's own function, so it has to be
        // looked for here before going on.
        if (HasFatalFailure()) return;
        hub_ = std::make_shared<EventHub>();
        // Subscribed before the server is up, so that events of the very first request are already
        // queued for the test when it looks for them.
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
    }
    void TearDown() override {
        // The manager is null when SetUp stopped early or the test did not reach start(). The wait
        // comes before the base takes its parts down, because a run still going writes to the
        // store. A test that holds a model stream open must therefore cancel that run itself, or
        // this wait uses up its 30 seconds and fails.
        if (manager_) {
            EXPECT_TRUE(manager_->wait_runs_ended({}, 30s));
        }
        HandlerStoreTest::TearDown();
    }
    // Without a provider the list is there but empty, which is how a test gets the failure for
    // want of a model. The routes are registered before serve(), so they are in place when the
    // first request comes.
    void start(bool with_provider = true) {
        std::vector<ai::ProviderHandle> list;
        if (with_provider) list.push_back(provider_);
        providers_ = std::make_shared<agent::ProviderList>(std::move(list));
        // This manager has no tool event bus, so its outcomes are seen on the hub and in the
        // database. The test of the bus builds a second manager for that.
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = hub_,
                                            .providers = providers_,
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_});
        // The routes get the slot itself and not its present content; it is shared with the
        // fixture, through which a test sets the services.
        register_workflows_handlers(WorkflowCatalogParts{store_, hub_, manager_, home_, installs_}, parts_.api);
        serve();
    }
    // The install answer's workflow.
    json install(const std::string& name, const std::string& definition) {
        // The package name and the id inside the definition are separate values and may differ, as
        // when "Morning Digest" is installed over a definition with the id "md".
        auto r = post("/workflows", json{{"name", name}, {"definition", definition}}.dump());
        return ok_json(r)["workflow"];
    }
    // The next event of that type within a generous bound.
    std::optional<json> event(const std::string& type) {
        // 2000 waits of 50 ms give at most about 100 seconds. Events of other types are taken off
        // the queue and dropped on the way, so a test has to ask for its events in the order they
        // are sent.
        for (int i = 0; i < 2000; ++i) {
            auto item = rx_->recv_for(50ms);
            if (auto* e = std::get_if<HubEventPtr>(&item); e && (*e)->type == type) return *(*e)->data;
        }
        return std::nullopt;
    }
    // Every event type until `last` came, in order.
    std::vector<std::string> types_until(const std::string& last, std::vector<json>* data = nullptr) {
        std::vector<std::string> out;
        // The bound is the same as for a single event. When it runs out, the types seen so far are
        // returned, so callers check that the last one is the type they waited for.
        for (int i = 0; i < 2000; ++i) {
            auto item = rx_->recv_for(50ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) continue;
            out.push_back((*e)->type);
            // Types and data grow together: data[i] is the payload of out[i], and callers use a
            // position found in one to index the other.
            if (data) data->push_back(*(*e)->data);
            if ((*e)->type == last) break;
        }
        return out;
    }
    db::WorkflowRun run_row(const std::string& id) {
        auto r = db::get_workflow_run(*store_, id);
        // The result wraps an optional, so a failed query and an absent row are two different
        // cases. Both are recorded as a test failure, and the caller then gets an empty row whose
        // later checks fail instead of reading through nothing.
        EXPECT_TRUE(r && *r) << id;
        return r && *r ? **r : db::WorkflowRun{};
    }
    // An event only says that an outcome was announced. This waits until the manager counts the
    // run as over, which is why tests call it before they read the run's row.
    bool ended(const std::string& run_id) { return manager_->wait_runs_ended({run_id}, 30s); }

    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<WorkflowManager> manager_;
    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<agent::ProviderList> providers_;
    std::unique_ptr<HubReceiver> rx_;
    // Made with the fixture and not in start(), so that a test can put services in it beforehand.
    std::shared_ptr<tools::InstallServicesSlot> installs_ = std::make_shared<tools::InstallServicesSlot>();
};

TEST_F(WorkflowRoutesTest, InstallStoresTheRowAndItsFolderAndRefusesTheNameTwice) {
    start();
    const std::string text = definition_text("digest", {"a"});
    auto wf = install("digest", text);
    const fs::path folder = home_ / "user" / "workflows" / "digest";
    // The switch travels as the number 1 or 0, not as a boolean.
    EXPECT_EQ(wf["isEnabled"], 1);
    EXPECT_EQ(wf["qappPath"], folder.string());
    EXPECT_EQ(wf["definition"], text);
    // The row's own version, given although the request named none; the definition's "1" is left
    // as it is inside its text.
    EXPECT_EQ(wf["version"], "1.0");
    EXPECT_EQ(wf["code"], nullptr);
    // Not a strict comparison, since both stamps may be the same for a fresh install.
    EXPECT_GE(wf["updatedAt"], wf["installedAt"]);
    // The file holds the same bytes as the request, not a reformatted copy.
    EXPECT_EQ(core::read_file(folder / "workflow.json").value_or(""), text);
    auto ev = event("workflow_installed");
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev, (json{{"name", "digest"}, {"workflowId", wf["id"]}}));

    // The name is what must be unique. The refusal leaves the first row alone, so the count stays
    // at one.
    auto again = post("/workflows", json{{"name", "digest"}, {"definition", text}}.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(body_json(again)["error"], "workflow 'digest' is already installed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflows"), 1);

    auto listed = ok_json(get("/workflows"));
    EXPECT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["workflows"][0]["id"], wf["id"]);
    // The single lookup has to give the same object as the install answer, member for member.
    EXPECT_EQ(ok_json(get("/workflows/" + wf["id"].get<std::string>()))["workflow"], wf);
    EXPECT_EQ(get("/workflows/nope").status, 404);
}

// A definition that names what it depends on has them installed before the
// answer, which reports each: present already, or failed with its reason
// (no cloud account is linked here), the clients told as it goes.
TEST_F(WorkflowRoutesTest, InstallRunsTheDependencyCascadeOfTheDefinition) {
    // The event callback holds its own share of the hub, so it stays valid however long the
    // services live and needs nothing from the fixture.
    installs_->set(std::make_shared<const tools::InstallServices>(tools::InstallServices{
        .store = store_,
        .events = [hub = hub_](std::string_view type, const json& data) { hub->broadcast_event(std::string(type), data); }}));
    start();
    // With no dependencies named the cascade is null rather than a report of zeros. This install
    // also puts "digest" in place for the second definition to find.
    const auto plain = post("/workflows", json{{"name", "digest"}, {"definition", definition_text("digest", {"a"})}}.dump());
    EXPECT_TRUE(ok_json(plain)["cascade"].is_null());

    json def = json::parse(definition_text("brief", {"a"}));
    def["dependencies"] = {{"skills", {"@acme/skills/web-search"}}, {"workflows", {"digest"}}};
    // The skill is named twice, under dependencies and in the activity. With the workflow that
    // makes three mentions but two results, so a reference is handled once.
    def["activities"][0]["skills"] = {"@acme/skills/web-search"};
    const json answer = ok_json(post("/workflows", json{{"name", "brief"}, {"definition", def.dump()}}.dump()));
    const json& cascade = answer["cascade"];
    ASSERT_TRUE(cascade.is_object()) << answer.dump();
    // A dependency that was present already counts as installed: one present and one failed add up
    // to the two results.
    EXPECT_EQ(cascade["installed_count"], 1);
    EXPECT_EQ(cascade["failed_count"], 1);
    EXPECT_EQ(cascade["pending_count"], 0);
    ASSERT_EQ(cascade["results"].size(), 2u) << cascade.dump();
    EXPECT_EQ(cascade["results"][0]["dep"]["reference"], "@acme/skills/web-search");
    // A status comes in two shapes: an object with the member "failed" when it went wrong, and a
    // plain string such as "already_installed" otherwise.
    EXPECT_TRUE(cascade["results"][0]["status"].contains("failed")) << cascade.dump();
    EXPECT_EQ(cascade["results"][1]["dep"], (json{{"depType", "workflow"}, {"reference", "digest"}}));
    EXPECT_EQ(cascade["results"][1]["status"], "already_installed");
    // The start has to be asked for first, because looking for the completion would throw it away.
    auto started = event("dep_cascade_start");
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (json{{"total", 2}}));
    EXPECT_TRUE(event("dep_cascade_complete"));
}

TEST_F(WorkflowRoutesTest, RefusedInstallsStoreNothing) {
    start();
    // Valid JSON with everything but the version, so that it gets past the JSON syntax and is
    // refused for the absent field.
    const std::string no_version = R"({"id":"w","name":"W","activities":[{"id":"a","intent":"x"}]})";
    struct Case {
        json body;
        int status;
        // An empty text stands for a refusal by the definition's reader, whose message is checked
        // by its form and not word for word.
        std::string error;
    } cases[] = {
        {{{"definition", definition_text("w", {"a"})}}, 400, "validation error: name required"},
        {{{"name", "w"}, {"definition", 5}}, 400, "validation error: definition required"},
        {{{"name", "w"}, {"definition", no_version}}, 400, ""},
        {{{"name", "w"}, {"definition", "{"}}, 400, ""},
    };
    for (const auto& c : cases) {
        auto r = post("/workflows", c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        const std::string error = body_json(r).value("error", "");
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        // A refused definition shows the reader's own text, one kind prefix.
        if (c.error.empty()) {
            EXPECT_TRUE(error.starts_with("parse error: ")) << error;
            // The search starts at 1 to skip the prefix at position 0, so a hit would be a second
            // prefix, added by a caller that wrapped an error already carrying one.
            EXPECT_EQ(error.find("parse error: ", 1), std::string::npos) << error;
            EXPECT_EQ(error.find("validation error: "), std::string::npos) << error;
        }
    }
    // The message names the field and a position. The column is left open, since it follows from
    // the length of the text.
    auto missing = body_json(post("/workflows", json{{"name", "w"}, {"definition", no_version}}.dump()));
    EXPECT_TRUE(missing["error"].get<std::string>().starts_with("parse error: missing field `version` at line 1 column "))
        << missing.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflows"), 0);
    // A definition is refused before its folder appears; a leftover here would mean files were
    // written for a workflow that has no row.
    EXPECT_FALSE(fs::exists(home_ / "user" / "workflows" / "w"));
}

TEST_F(WorkflowRoutesTest, AManualRunOfThreeActivitiesCompletes) {
    start();
    // The first model call waits until the answer has been read, so that the
    // run is still going when it is.
    std::promise<void> answered;
    // The callback is copied along with the script, and a shared future can be copied where a
    // plain one cannot.
    std::shared_future<void> released = answered.get_future().share();
    Script first = Script::text({"ra"});
    first.while_answering = [released] { released.wait(); };
    provider_->push(first);
    provider_->push(Script::text({"rb"}));
    provider_->push(Script::text({"rc"}));
    const std::string id = install("digest", definition_text("digest", {"a", "b", "c"}))["id"];
    auto run = ok_json(post("/workflows/" + id + "/run", R"({"inputs":{"topic":"x"}})"))["run"];
    // Released only once the answer is parsed. Any earlier and the run might be over by the time
    // its row is read for the answer, and the "running" below would fail now and then.
    answered.set_value();
    const std::string run_id = run["id"];
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(run_id.size(), 36u);
    EXPECT_EQ(run["status"], "running");
    EXPECT_EQ(run["triggerType"], "manual");
    EXPECT_EQ(run["triggerDetail"], nullptr);
    // Inputs are kept and answered as JSON text, not as a nested object.
    EXPECT_EQ(run["inputs"], R"({"topic":"x"})");
    EXPECT_EQ(run["sessionKey"], "workflow-" + id + "-" + run_id);

    auto done = event("workflow_run_completed");
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (json{{"name", "digest"}, {"runId", run_id}, {"workflowId", id}}));
    EXPECT_EQ(orvo::test::frame_issues("workflow_run_completed", *done), "");
    ASSERT_TRUE(ended(run_id));
    auto row = run_row(run_id);
    EXPECT_EQ(row.status, "completed");
    EXPECT_TRUE(row.completed_at.has_value());
    // Each activity adds a line with a newline before and after it, which is where the blank line
    // between two results comes from.
    EXPECT_EQ(row.output, "\n[Activity 'a' result]: ra\n\n[Activity 'b' result]: rb\n\n[Activity 'c' result]: rc\n");
    ASSERT_EQ(provider_->calls(), 3u);
    EXPECT_EQ(provider_->requests()[0].run_context->workflow_id, "digest");

    auto detail = ok_json(get("/workflows/" + id + "/runs/" + run_id));
    EXPECT_EQ(detail["run"]["status"], "completed");
    ASSERT_EQ(detail["activities"].size(), 3u);
    EXPECT_EQ(detail["activities"][1]["activityId"], "b");
    EXPECT_EQ(detail["activities"][1]["attempts"], 1);
    // An empty object and not an empty array: the items are keyed by activity id.
    EXPECT_EQ(detail["taskItems"], json::object());
    // The run exists, but it is found only under the workflow it belongs to.
    EXPECT_EQ(get("/workflows/other/runs/" + run_id).status, 404);
    auto runs = ok_json(get("/workflows/" + id + "/runs"));
    EXPECT_EQ(runs["total"], 1);
    EXPECT_EQ(runs["runs"][0]["id"], run_id);
    // The run is over: nothing is left to cancel.
    auto late = post("/workflows/" + id + "/runs/" + run_id + "/cancel", "");
    // Cancelling a finished run is answered with a 500 and the manager's own text, unlike an
    // unknown workflow, which is a 404.
    EXPECT_EQ(late.status, 500);
    EXPECT_EQ(body_json(late)["error"], "no active run found: " + run_id);
}

TEST_F(WorkflowRoutesTest, RunBodiesAndRefusals) {
    start();
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    struct Case {
        std::string body;
        // The expected text. An empty body, an object without the member and a body that is no
        // object all become "{}", while an explicit null is kept as "null".
        std::string inputs;
    } cases[] = {{"", "{}"}, {"{}", "{}"}, {R"({"other":1})", "{}"}, {R"({"inputs":null})", "null"}, {"[1]", "{}"}};
    for (const auto& c : cases) {
        // One script for each run, since the workflow has one activity.
        provider_->push(Script::text({"ok"}));
        auto run = ok_json(post("/workflows/" + id + "/run", c.body))["run"];
        EXPECT_EQ(run["inputs"], c.inputs) << c.body;
        // Waiting before the next round keeps runs from overlapping, so each takes the script
        // pushed for it.
        ASSERT_TRUE(ended(run["id"]));
    }
    auto bad = post("/workflows/" + id + "/run", "{");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(body_json(bad)["error"].get<std::string>().starts_with("validation error: invalid JSON: "))
        << bad.body;
    // Five accepted bodies, five rows: the malformed one was refused before a run was recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs"), 5);

    // An unknown id is the caller's (404), a switched-off workflow a state
    // (409): neither is a fault of the server.
    auto nope = post("/workflows/nope/run", "");
    EXPECT_EQ(nope.status, 404);
    EXPECT_EQ(body_json(nope)["error"], "workflow not found: nope");
    EXPECT_EQ(ok_json(post("/workflows/" + id + "/toggle", ""))["workflow"]["isEnabled"], 0);
    auto off = post("/workflows/" + id + "/run", "");
    EXPECT_EQ(off.status, 409);
    EXPECT_EQ(body_json(off)["error"], "workflow is disabled");
    EXPECT_EQ(body_json(off)["error"], "workflow is disabled");
    // Still five, so neither the unknown id nor the switched-off workflow left a run behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs"), 5);
    EXPECT_EQ(post("/workflows/nope/toggle", "").status, 404);
}

TEST_F(WorkflowRoutesTest, AChangeRewritesThePackageFileAndTheNextRunUsesIt) {
    start();
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    const std::string changed = definition_text("digest", {"fresh"});
    // The name is not sent and must stay as it is: a change touches only the members it carries.
    auto wf = ok_json(put("/workflows/" + id, json{{"definition", changed}, {"version", "2.0"}}.dump()))["workflow"];
    EXPECT_EQ(wf["definition"], changed);
    EXPECT_EQ(wf["version"], "2.0");
    EXPECT_EQ(wf["name"], "digest");
    EXPECT_EQ(core::read_file(home_ / "user" / "workflows" / "digest" / "workflow.json").value_or(""), changed);

    provider_->push(Script::text({"new"}));
    auto run = ok_json(post("/workflows/" + id + "/run", ""))["run"];
    ASSERT_TRUE(ended(run["id"]));
    ASSERT_EQ(provider_->calls(), 1u);
    // The activity id in the model request shows which definition the run read: "fresh" exists
    // only in the changed one.
    EXPECT_EQ(provider_->requests()[0].run_context->action_id, "fresh");

    // A refused change leaves the row and the file as they were.
    auto bad = put("/workflows/" + id, json{{"definition", R"({"version":"1","id":"x","name":"x","activities":[]})"}}.dump());
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(body_json(bad)["error"].get<std::string>().starts_with("validation error: ")) << bad.body;
    EXPECT_EQ(ok_json(get("/workflows/" + id))["workflow"]["definition"], changed);
    EXPECT_EQ(core::read_file(home_ / "user" / "workflows" / "digest" / "workflow.json").value_or(""), changed);
    // The id is looked up even when the body asks for no change.
    EXPECT_EQ(put("/workflows/nope", "{}").status, 404);
}

TEST_F(WorkflowRoutesTest, WithoutAProviderARunOfBuiltInStepsCompletes) {
    start(false);
    // A condition is worked out without a model, so the empty provider list does not matter to it.
    // The expression reads the run's inputs: with n given as 1, "n == 1" holds.
    json acts = json::array({{{"id", "check"}, {"type", "condition"}, {"params", {{"expression", "n == 1"}}}}});
    const std::string text = json{{"version", "1"}, {"id", "gate"}, {"name", "gate"}, {"activities", acts}}.dump();
    const std::string id = install("gate", text)["id"];
    const std::string run_id = ok_json(post("/workflows/" + id + "/run", R"({"inputs":{"n":1}})"))["run"]["id"];
    ASSERT_TRUE(event("workflow_run_completed"));
    ASSERT_TRUE(ended(run_id));
    auto row = run_row(run_id);
    EXPECT_EQ(row.status, "completed");
    // The result is written with a capital, as "True", and takes the same line form as a model's
    // answer.
    EXPECT_EQ(row.output, "\n[Activity 'check' result]: True\n");
    auto detail = ok_json(get("/workflows/" + id + "/runs/" + run_id));
    ASSERT_EQ(detail["activities"].size(), 1u);
    EXPECT_EQ(detail["activities"][0]["activityId"], "check");
    EXPECT_EQ(detail["activities"][0]["status"], "completed");
}

TEST_F(WorkflowRoutesTest, WithoutAProviderTheRunFailsAndTheOwnerIsTold) {
    start(false);
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    auto run = ok_json(post("/workflows/" + id + "/run", ""))["run"];
    const std::string run_id = run["id"];
    std::vector<json> data;
    auto types = types_until("workflow_run_failed", &data);
    ASSERT_FALSE(types.empty());
    ASSERT_EQ(types.back(), "workflow_run_failed");
    // The list ends with the failure event, so a notification found anywhere in it was sent before
    // the failure.
    const auto at = std::find(types.begin(), types.end(), "notification_created");
    ASSERT_NE(at, types.end()) << "no notification before the failure";
    json note = data[at - types.begin()];
    ASSERT_TRUE(note["createdAt"].is_number_integer());
    // The time differs from run to run. It is checked for its type and then removed, so that the
    // rest can be compared as a whole and an extra member would show.
    note.erase("createdAt");
    EXPECT_EQ(note, (json{{"actionUrl", "/" + id + "/runs/" + run_id},
                          {"agentId", id},
                          {"body", "no AI provider available"},
                          {"id", "wf-fail:" + run_id},
                          {"readAt", nullptr},
                          {"title", id + " failed"},
                          {"type", "error"}}));
    EXPECT_EQ(data.back(), (json{{"error", "no AI provider available"}, {"runId", run_id}, {"workflowId", id}}));
    EXPECT_EQ(orvo::test::frame_issues("workflow_run_failed", data.back()), "");
    ASSERT_TRUE(ended(run_id));
    auto row = run_row(run_id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error, "no AI provider available");
    EXPECT_TRUE(row.completed_at.has_value());
    // The notification is also a stored row. Its id is made from the run id, so a run has one
    // failure notification and it can be found again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id = ?1", {"wf-fail:" + run_id}), 1);
    auto cancel = post("/workflows/" + id + "/runs/" + run_id + "/cancel", "");
    EXPECT_EQ(cancel.status, 500);
    EXPECT_EQ(body_json(cancel)["error"], "no active run found: " + run_id);
}

TEST_F(WorkflowRoutesTest, OutcomesReachTheToolEventBusAndAFailureItsOwner) {
    start();
    auto [tx, rx] = tools::tool_event_bus();
    // A second manager over the same store, hub and providers, differing in that it has the bus.
    // Runs started on it have to be waited for on it, since the teardown waits on the fixture's
    // manager.
    auto manager = WorkflowManager::create({.store = store_, .hub = hub_, .providers = providers_,
                                            .event_bus = tx});
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    // The scripts are taken in the order they are pushed: the first run gets the answer, the
    // second the error.
    provider_->push(Script::text({"fine"}));
    provider_->push(Script::fails(ai::ProviderError::api("", "model refused", false)));

    auto ok = manager->run(id, json::object(), "cron");
    ASSERT_TRUE(ok) << ok.error().message();
    auto completed = rx.recv_for(30s);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->source, "workflow." + id + ".completed");
    // The source names the workflow and the outcome, the origin the single run: a listener can
    // match on the first and trace the second.
    EXPECT_EQ(completed->origin, "workflow:" + id + ":" + *ok);
    EXPECT_EQ(*completed->payload, (json{{"name", "digest"}, {"runId", *ok}}));
    ASSERT_TRUE(manager->wait_runs_ended({*ok}, 30s));
    EXPECT_EQ(run_row(*ok).trigger_type, "cron");

    auto bad = manager->run(id, json::object(), "manual");
    ASSERT_TRUE(bad) << bad.error().message();
    auto failed = rx.recv_for(30s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->source, "workflow." + id + ".failed");
    // Taken from the event and then compared with the row and the notification, so the three must
    // carry the same text.
    const std::string error = (*failed->payload)["error"];
    EXPECT_NE(error.find("model refused"), std::string::npos) << error;
    ASSERT_TRUE(manager->wait_runs_ended({*bad}, 30s));
    auto row = run_row(*bad);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error, error);
    EXPECT_TRUE(row.completed_at.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id = ?1 AND body = ?2", {"wf-fail:" + *bad, error}), 1);
}

TEST_F(WorkflowRoutesTest, ACancelWhileTheModelHoldsItsStreamKeepsTheRunCancelled) {
    start();
    Script held;
    // The stream stays open after the model is asked, so the run cannot finish by itself before
    // the cancel comes.
    held.hold_open = true;
    provider_->push(held);
    provider_->push(Script::text({"never asked"}));
    const std::string id = install("digest", definition_text("digest", {"a", "b"}))["id"];
    const std::string run_id = ok_json(post("/workflows/" + id + "/run", ""))["run"]["id"];
    // The cancel must hit an activity in progress. Sent any earlier, it could come before the
    // model is asked, and the count of one call below would not hold.
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 1; }));

    auto answer = ok_json(post("/workflows/" + id + "/runs/" + run_id + "/cancel", ""));
    EXPECT_EQ(answer, (json{{"cancelled", true}, {"runId", run_id}}));
    std::vector<json> data;
    auto types = types_until("workflow_run_cancelled", &data);
    ASSERT_EQ(types.back(), "workflow_run_cancelled");
    EXPECT_EQ(data.back(), (json{{"runId", run_id}}));
    ASSERT_TRUE(ended(run_id));

    auto row = run_row(run_id);
    EXPECT_EQ(row.status, "cancelled");
    EXPECT_EQ(row.error, "cancelled by user");
    EXPECT_TRUE(row.completed_at.has_value());
    // A cancel is the user's own doing, so no failure notification is stored for it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id LIKE 'wf-fail:%'"), 0);
    // The second script is still unused: the run did not go on to activity "b".
    EXPECT_EQ(provider_->calls(), 1u);
    // Whatever came after the cancel, no failure was among it.
    for (int i = 0; i < 20; ++i) {
        // 20 waits of 10 ms listen for up to about 200 ms, long enough for a failure sent shortly
        // after the cancel to show.
        auto item = rx_->recv_for(10ms);
        if (auto* e = std::get_if<HubEventPtr>(&item)) {
            EXPECT_NE((*e)->type, "workflow_run_failed");
        }
    }
    auto again = post("/workflows/" + id + "/runs/" + run_id + "/cancel", "");
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(body_json(again)["error"], "no active run found: " + run_id);
    // With the wrong workflow in the path the answer is 404, although the run itself exists.
    EXPECT_EQ(post("/workflows/other/runs/" + run_id + "/cancel", "").status, 404);
}

TEST_F(WorkflowRoutesTest, ARunParkedForApprovalIsCancelledInTheDatabase) {
    start();
    // The row is written straight into the table, so the manager has no running task for it. The
    // cancel has to find the run in the database.
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('p1', 'agent:A', 'manual', "
        "'awaiting_approval')");
    ASSERT_TRUE(db::save_run_suspension(*store_, "p1", db::RunSuspension{.agent_id = "A", .binding_name = "b",
                                                                          .activity_id = "a", .messages = "[]",
                                                                          .pending_tool = "{}", .operation = "mail.send",
                                                                          .display = "send"}));
    ASSERT_TRUE(manager_->cancel_run("p1"));
    auto ev = event("workflow_run_cancelled");
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev, (json{{"runId", "p1"}}));
    auto row = run_row("p1");
    EXPECT_EQ(row.status, "cancelled");
    EXPECT_TRUE(row.completed_at.has_value());
    // The suspension goes with the cancel. Were it left, a later approval could still find
    // something to resume.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_run_suspensions WHERE run_id = 'p1'"), 0);
    // A second cancel finds the row already cancelled and is refused like that of a finished run.
    EXPECT_EQ(error_text(manager_->cancel_run("p1")), "no active run found: p1");
}

TEST_F(WorkflowRoutesTest, AnAgentsCancelReachesItsOwnRunsOnly) {
    start();
    Script held;
    held.hold_open = true;
    // Three held streams for one run of the stored workflow and two inline runs, so that all three
    // are in progress when the agent's are cancelled.
    for (int i = 0; i < 3; ++i) provider_->push(held);
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    const std::string stored = ok_json(post("/workflows/" + id + "/run", ""))["run"]["id"];
    std::vector<std::string> own;
    for (int i = 0; i < 2; ++i) {
        // Both runs carry the same binding name, and the second is not refused while the first is
        // going.
        auto run = manager_->run_inline(InlineRun{definition_text("b", {"a"}), json::object(), "schedule",
                                                  std::string("b"), "A", std::nullopt});
        ASSERT_TRUE(run) << run.error().message();
        own.push_back(*run);
    }
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 3; }));

    manager_->cancel_agent_runs("A");
    ASSERT_TRUE(manager_->wait_runs_ended(own, 30s));
    for (const auto& r : own) EXPECT_EQ(run_row(r).status, "cancelled") << r;
    // The stored workflow's run belongs to no agent, so cancelling the runs of "A" leaves it
    // going.
    EXPECT_EQ(run_row(stored).status, "running");
    EXPECT_EQ(manager_->active_runs_of(id), (std::vector<std::string>{stored}));
    // An agent with no runs is simply passed over; the call has no outcome to check.
    manager_->cancel_agent_runs("nobody");
    // This run is still held open by its script and would not end by itself, so it is cancelled
    // before the teardown waits for it.
    ASSERT_TRUE(manager_->cancel_run(stored));
    ASSERT_TRUE(ended(stored));
    EXPECT_EQ(run_row(stored).status, "cancelled");
}

TEST_F(WorkflowRoutesTest, UninstallCancelsRunsAndRemovesRowsScheduleAndFolder) {
    start();
    Script held;
    held.hold_open = true;
    provider_->push(held);
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    // Planted by hand under the name the uninstall looks for, "workflow-" and the row's id.
    sql("INSERT INTO cron_jobs (name, schedule, task_type, command) VALUES (?1, '0 * * * *', 'workflow', 'x')",
        {"workflow-" + id});
    sql("INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) VALUES (?1, 'mail', 'gmail')", {id});
    const std::string run_id = ok_json(post("/workflows/" + id + "/run", ""))["run"]["id"];
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 1; }));

    EXPECT_EQ(ok_json(del("/workflows/" + id))["message"], "Workflow deleted");
    // Checked right after the answer and without a wait: the delete answers only when the runs are
    // out of the manager's active list.
    EXPECT_TRUE(manager_->active_runs_of(id).empty());
    auto gone = event("workflow_uninstalled");
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, (json{{"name", "digest"}, {"workflowId", id}}));
    EXPECT_FALSE(fs::exists(home_ / "user" / "workflows" / "digest"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs WHERE name = ?1", {"workflow-" + id}), 0);
    // The cancelled run's row goes too, so the uninstall keeps no history of the workflow.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs WHERE workflow_id = ?1", {id}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_tool_bindings"), 0);
    EXPECT_EQ(del("/workflows/" + id).status, 404);
}

TEST_F(WorkflowRoutesTest, UninstallKeepsAFolderOutsideTheWorkflowFolders) {
    start();
    const fs::path outside = dir_.path() / "precious";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    // Two ways of lying outside: a folder elsewhere, and a path that begins with the workflows
    // folder but climbs out of it. The second, user/workflows/../../x, comes to x directly under
    // the data directory.
    for (const auto& path : {outside, home_ / "user" / "workflows" / ".." / ".." / "x"}) {
        const std::string id = install("w-" + path.filename().string(), definition_text("w", {"a"}))["id"];
        // Points the row at the folder behind the route's back. The uninstall must still succeed
        // and remove the row, leaving the folder where it is.
        ASSERT_TRUE(db::set_workflow_qapp_path(*store_, id, path.string()));
        EXPECT_EQ(ok_json(del("/workflows/" + id))["message"], "Workflow deleted");
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(WorkflowRoutesTest, BindingsAreReplacedAsOneSetOrNotAtAll) {
    start();
    const std::string id = install("digest", definition_text("digest", {"a"}))["id"];
    auto put_bindings = [&](const json& body) { return put("/workflows/" + id + "/bindings", body.dump()); };
    // Three entries for two interfaces. The later one for "mail" wins, smtp over gmail, and the
    // tool may be given as "tool" or as "toolCode".
    auto set = ok_json(put_bindings({{"bindings",
                                      {{{"interfaceName", "mail"}, {"tool", "gmail"}},
                                       {{"interfaceName", "sheet"}, {"toolCode", "sheets"}},
                                       {{"interfaceName", "mail"}, {"tool", "smtp"}}}}}));
    ASSERT_EQ(set["bindings"].size(), 2u);
    auto listed = ok_json(get("/workflows/" + id + "/bindings"));
    EXPECT_EQ(listed["total"], 2);
    std::map<std::string, std::string> tools;
    // Collected into a map, so the test does not depend on the order of the list.
    for (const auto& b : listed["bindings"]) tools[b["interfaceName"]] = b["tool"];
    EXPECT_EQ(tools, (std::map<std::string, std::string>{{"mail", "smtp"}, {"sheet", "sheets"}}));

    // In the last two cases good entries come before the bad one. They would be stored already if
    // entries were written while being checked.
    struct Case {
        json body;
        std::string error;
    } cases[] = {
        {{{"bindings", 5}}, "validation error: bindings array required"},
        {json::array(), "validation error: bindings array required"},
        {{{"bindings", {{{"interfaceName", "a"}, {"tool", "x"}}, {{"interfaceName", "b"}, {"tool", "y"}}, {{"tool", "z"}}}}},
         "validation error: interfaceName required"},
        {{{"bindings", {{{"interfaceName", "a"}, {"tool", "x"}}, {{"interfaceName", "b"}, {"tool", 1}}}}},
         "validation error: tool required"},
    };
    for (const auto& c : cases) {
        auto r = put_bindings(c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        EXPECT_EQ(body_json(r)["error"], c.error);
    }
    // Still the two from the first call: a refused set neither clears the old bindings nor adds
    // its valid entries.
    EXPECT_EQ(ok_json(get("/workflows/" + id + "/bindings"))["total"], 2);
    EXPECT_EQ(put("/workflows/nope/bindings", R"({"bindings":[]})").status, 404);
    // Reading the bindings of an unknown workflow gives an empty list, while writing them is a
    // 404.
    EXPECT_EQ(ok_json(get("/workflows/nope/bindings")), (json{{"bindings", json::array()}, {"total", 0}}));
}

TEST_F(WorkflowRoutesTest, ARunsDetailListsTheTrackingItemsOfActivitiesThatHaveThem) {
    start();
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('r1', 'w', 'manual', 'completed')");
    ASSERT_TRUE(db::record_activity_result(*store_, "r1", "plain", "completed", 5, 1, std::nullopt, 10, 11));
    // The 7 is the token count that the detail shows as tokensUsed; the 1 after it is the number
    // of attempts.
    ASSERT_TRUE(db::record_activity_result(*store_, "r1", "steps", "completed", 7, 1, std::nullopt, 12, 13));
    // A list is tied to its activity by its id alone, "run:" then the run id and the activity id.
    // The detail route finds the items by that text.
    ASSERT_TRUE(db::create_tracking_tasks(*store_, "run:r1:steps", {"one", "two"}));
    auto detail = ok_json(get("/workflows/w/runs/r1"));
    ASSERT_EQ(detail["activities"].size(), 2u);
    EXPECT_EQ(detail["activities"][0]["activityId"], "plain");
    EXPECT_EQ(detail["activities"][1]["tokensUsed"], 7);
    // "plain" has no list and gets no key, rather than a key with an empty array.
    ASSERT_EQ(detail["taskItems"].size(), 1u);
    ASSERT_EQ(detail["taskItems"]["steps"].size(), 2u);
    EXPECT_EQ(detail["taskItems"]["steps"][0]["prompt"], "one");
    EXPECT_EQ(detail["taskItems"]["steps"][1]["listId"], "run:r1:steps");
    // The numbers of members are fixed here and below, so a field added to or dropped from the
    // answer has to be changed here as well.
    EXPECT_EQ(detail["taskItems"]["steps"][0].size(), 23u);
    EXPECT_EQ(detail["activities"][0].size(), 9u);
}

TEST_F(WorkflowRoutesTest, RunPagesHoldAtMostAHundred) {
    start();
    for (int i = 0; i < 120; ++i) {
        // Start times run from 0 to 119, so r119 is the newest run and the order of a page is
        // known.
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, started_at) VALUES (?1, 'w', 'manual', "
            "'completed', ?2)",
            {"r" + std::to_string(i), static_cast<std::int64_t>(i)});
    }
    // One limit too large and one below zero: neither may lift the bound on the page.
    for (const char* q : {"?limit=500", "?limit=-1"}) {
        auto page = ok_json(get(std::string("/workflows/w/runs") + q));
        EXPECT_LE(page["runs"].size(), 100u) << q;
        // The total counts all the runs of the workflow, not those on the page.
        EXPECT_EQ(page["total"], 120);
    }
    auto page = ok_json(get("/workflows/w/runs?limit=5&offset=2"));
    ASSERT_EQ(page["runs"].size(), 5u);
    // Newest first, an offset of 2 passes over r119 and r118, which makes r117 the first of the
    // page.
    EXPECT_EQ(page["runs"][0]["id"], "r117");
    EXPECT_EQ(ok_json(get("/workflows/none/runs")), (json{{"runs", json::array()}, {"total", 0}}));
}

TEST_F(WorkflowRoutesTest, AnInlineRunReportsItsStepsAndLeavesItsOutcomeLine) {
    start();
    ASSERT_TRUE(db::update_entity_config(*store_, "agent", "A", json{{"learningMode", "Auto"}}));
    provider_->push(Script::text({"ra"}));
    provider_->push(Script::text({"rb"}));
    provider_->push(Script::text({"rc"}));
    // The inputs carry the member used inside for resuming a run. The stored inputs below are
    // empty, which shows that it was taken out.
    auto run_id = manager_->run_inline(InlineRun{definition_text("b", {"a", "b", "c"}), json{{"_resume_run", "x"}},
                                                 "manual", std::string("b"), "A", std::nullopt});
    ASSERT_TRUE(run_id) << run_id.error().message();
    std::vector<json> data;
    auto types = types_until("workflow_run_completed", &data);
    ASSERT_EQ(types.back(), "workflow_run_completed");
    // An inline run is named by its agent and binding, where a stored workflow's event has name
    // and workflowId.
    EXPECT_EQ(data.back(), (json{{"agentId", "A"}, {"bindingName", "b"}, {"runId", *run_id}}));
    EXPECT_EQ(orvo::test::frame_issues("workflow_run_completed", data.back()), "");
    const auto started = std::find(types.begin(), types.end(), "workflow_run_started");
    ASSERT_NE(started, types.end());
    const json& start = data[started - types.begin()];
    EXPECT_EQ(start, (json{{"agentId", "A"}, {"bindingName", "b"}, {"runId", *run_id}, {"triggerType", "manual"}}));
    EXPECT_EQ(orvo::test::frame_issues("workflow_run_started", start), "");
    std::vector<json> steps;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Only the step updates are kept, still in the order they were sent, whatever other events
        // came between them.
        if (types[i] == "workflow_activity_update") steps.push_back(data[i]);
    }
    ASSERT_EQ(steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Position 0 stands for activity "a" and step 1: steps are counted from one.
        EXPECT_EQ(steps[i], (json{{"activityId", std::string(1, static_cast<char>('a' + i))},
                                  {"agentId", "A"},
                                  {"bindingName", "b"},
                                  {"runId", *run_id},
                                  {"step", i + 1},
                                  {"totalSteps", 3}}));
    }
    ASSERT_TRUE(ended(*run_id));
    auto row = run_row(*run_id);
    // All the inline runs of an agent share this workflow id. The binding name is held apart, in
    // the trigger detail.
    EXPECT_EQ(row.workflow_id, "agent:A");
    EXPECT_EQ(row.trigger_detail, "b");
    EXPECT_EQ(row.session_key, "agent:A:workflow:" + *run_id);
    EXPECT_EQ(row.inputs, "{}");  // the resume member never rides in from a caller
    auto conn = db::get_conn(*store_);
    ASSERT_TRUE(conn);
    // The outcome is kept as a memory whose key is the binding name and whose user id ends with
    // the agent. A match on that end leaves the part before it open.
    auto value = (*conn)->query_one(
        "SELECT value FROM memories WHERE namespace = 'project/workflow-history' AND key = 'b' AND user_id LIKE "
        "'%:agent:A'",
        {}, [](const db::Row& r) { return r.get_string(0); });
    ASSERT_TRUE(value);
    // The line has a time before this text that varies, so the test looks for fixed parts and does
    // not compare the whole.
    EXPECT_NE(value->find(" UTC run completed: "), std::string::npos) << *value;
    EXPECT_NE(value->find("[Activity 'c' result]: rc"), std::string::npos) << *value;
}

// The catalogue as the manager answers it: an agent's bindings and the
// stored workflows, looked up, listed, switched and uninstalled.
class WorkflowCatalogueTest : public WorkflowRoutesTest {
protected:
    void SetUp() override {
        WorkflowRoutesTest::SetUp();
        if (HasFatalFailure()) return;
        // The server is started here, so the tests of this class must not call start() themselves.
        start();
        // The frontmatter is empty: the agent's definition holds neither of the bindings added
        // below, although both have rows. The test of refused runs depends on that difference.
        sql("INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) VALUES ('A', 'Ann', '', '', "
            "'{}', 1)");
        binding("daily-report-2", "schedule", R"([{"id":"x"},{"id":"y"}])");
        // The activities are an object and not an array, which gives a binding with nothing to
        // run.
        binding("adhoc", "manual", "{}");
    }
    void binding(const std::string& name, const std::string& trigger, const std::string& activities) {
        // Goes straight to the table, so the activities are not checked as a definition would be.
        // A failed assertion ends this helper only, which is why SetUp style checks look at
        // HasFatalFailure.
        ASSERT_TRUE(db::upsert_agent_workflow(*store_, db::AgentWorkflowBinding{.agent_id = "A",
                                                                                 .binding_name = name,
                                                                                 .trigger_type = trigger,
                                                                                 .trigger_config = "{}",
                                                                                 .description = "about " + name,
                                                                                 .activities = activities}));
    }
    void run_of(const std::string& id, const std::string& workflow, std::optional<std::string> detail,
                std::int64_t started) {
        // An absent detail is stored as NULL, as a run outside any binding has it. The start time
        // fixes the place in lists, newest first.
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, status, started_at) VALUES (?1, "
            "?2, 'schedule', ?3, 'completed', ?4)",
            {id, workflow, detail, started});
    }
};

TEST_F(WorkflowCatalogueTest, SearchFindsABindingBySlugThenAStoredWorkflowByIdOrName) {
    const json wf = install("Morning Digest", definition_text("md", {"a", "b", "c"}));
    // The search text is turned into a slug first: spaces, the underscore and the exclamation mark
    // give way to "daily-report-2", which is the binding's name.
    auto binding = manager_->search("A", "  Daily  Report_2!");
    ASSERT_TRUE(binding) << binding.error().message();
    // The last two numbers are one trigger and two activities, the latter counted from "x" and
    // "y".
    EXPECT_EQ(*binding, (WorkflowInfo{"agent:A:daily-report-2", "daily-report-2", "1.0", "about daily-report-2", true, 1, 2}));
    // Stored workflows are matched by name without regard to case.
    auto by_name = manager_->search("A", "morning digest");
    ASSERT_TRUE(by_name) << by_name.error().message();
    EXPECT_EQ(by_name->id, wf["id"]);
    EXPECT_EQ(by_name->activity_count, 3u);
    EXPECT_EQ(by_name->trigger_count, 0u);
    // A failed search would give an empty info here, so the comparison fails with a readable name
    // instead of an exception.
    EXPECT_EQ(manager_->search("", wf["id"]).value_or(WorkflowInfo{}).name, "Morning Digest");
    // With no agent named its bindings are not searched, even though the name is exact.
    EXPECT_EQ(error_text(manager_->search("", "daily-report-2")), "no workflow found matching \"daily-report-2\"");
    // The search text is quoted in the message with its quotes and newline escaped, so the message
    // stays on one line.
    EXPECT_EQ(error_text(manager_->search("A", "say \"hi\"\n")), "no workflow found matching \"say \\\"hi\\\"\\n\"");

    auto listed = manager_->list("A");
    ASSERT_EQ(listed.size(), 3u);
    std::vector<std::string> order{listed[0].id, listed[1].id};
    std::sort(order.begin(), order.end());
    // In a list a binding's id is its bare name, while a search gives the full address
    // "agent:A:daily-report-2". The two are sorted here, so their order between themselves is left
    // open.
    EXPECT_EQ(order, (std::vector<std::string>{"adhoc", "daily-report-2"}));  // bindings first, by their names
    EXPECT_EQ(listed[2].id, wf["id"]);
    EXPECT_EQ(manager_->list("").size(), 1u);
}

TEST_F(WorkflowCatalogueTest, RecentRunsOfABindingAreTheRunsCarryingItsName) {
    run_of("r1", "agent:A", "daily-report-2", 1);
    run_of("r2", "agent:A", "daily-report-2:email.urgent", 2);
    run_of("r3", "agent:A", "daily-report-20", 3);
    run_of("r4", "agent:A", std::nullopt, 4);
    run_of("r5", "agent:A", "daily-report-2", 5);
    run_of("s1", "w", std::nullopt, 6);
    auto ids = [](const std::vector<WorkflowRunInfo>& runs) {
        std::vector<std::string> out;
        for (const auto& r : runs) out.push_back(r.id);
        return out;
    };
    // The detail counts when it is the name itself or the name followed by a colon and more, as in
    // r2. "daily-report-20" merely begins with the same letters and is left out, and so is the run
    // with no detail. Start times 5, 2 and 1 give the order.
    EXPECT_EQ(ids(manager_->list_recent_runs("agent:A:daily-report-2", 10)), (std::vector<std::string>{"r5", "r2", "r1"}));
    EXPECT_EQ(ids(manager_->list_recent_runs("agent:A:daily-report-2", 2)), (std::vector<std::string>{"r5", "r2"}));
    EXPECT_TRUE(manager_->list_recent_runs("agent:A:daily-report-2", 0).empty());
    EXPECT_EQ(ids(manager_->list_recent_runs("w", 10)), (std::vector<std::string>{"s1"}));
    // Without a binding name it is the workflow id every run of the agent's bindings has.
    EXPECT_EQ(manager_->list_recent_runs("agent:A", 10).size(), 5u);
    auto status = manager_->run_status("r2");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->workflow_id, "agent:A");
    EXPECT_EQ(status->status, "completed");
    EXPECT_EQ(error_text(manager_->run_status("nope")), "run not found: nope");
}

TEST_F(WorkflowCatalogueTest, ToggleAndUninstallByName) {
    const std::string id = install("Morning Digest", definition_text("md", {"a"}))["id"];
    // A toggle answers with the new state, so two calls in a row give false and then true.
    EXPECT_EQ(manager_->toggle("agent:A:adhoc"), false);
    EXPECT_EQ(manager_->toggle("agent:A:adhoc"), true);
    // Here false means that the call failed, not that the binding is now off: the result itself is
    // tested and not its value.
    EXPECT_FALSE(manager_->toggle("agent:A:nope"));
    EXPECT_EQ(manager_->toggle(id), false);
    EXPECT_EQ(manager_->toggle(id), true);
    EXPECT_EQ(error_text(manager_->toggle("nope")), "workflow not found after toggle");

    // Named after the "md" inside the definition and not after the row's id, a second name under
    // which a schedule may be stored.
    sql("INSERT INTO cron_jobs (name, schedule, task_type, command) VALUES ('workflow-md', '0 * * * *', 'workflow', 'x')");
    EXPECT_EQ(error_text(manager_->delete_workflow("nobody")), "workflow 'nobody' not found");
    // The name is given in another case and still finds the workflow, as in a search.
    ASSERT_TRUE(manager_->delete_workflow("MORNING digest"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflows"), 0);
    // The definition's own id's schedule goes with it, and so does the folder.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cron_jobs WHERE name = 'workflow-md'"), 0);
    EXPECT_FALSE(fs::exists(home_ / "user" / "workflows" / "Morning Digest"));
}

TEST(WorkflowAddresses, SlugsAndBindingAddresses) {
    struct Slug {
        std::string in, out;
    } slugs[] = {{"  Daily  Report_2!", "daily-report-2"}, {"--a--b--", "a-b"},   {"a !- b", "a-b"},
                 {"\u00c9t\u00e9 Plan", "t-plan"},       {"x\u00a0\u2003y", "x-y"}, {"!!!", ""},
                 {"A_B", "a-b"},                         {"", ""}};
    for (const auto& c : slugs) EXPECT_EQ(binding_slug(c.in), c.out) << c.in;
    auto a = parse_binding_address("agent:A:b:c");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->agent_id, "A");
    // The split is at the first colon after the agent id; later colons belong to the binding name.
    EXPECT_EQ(a->binding_name, "b:c");
    // Without a colon after the agent id there is no binding part, and so no address.
    EXPECT_FALSE(parse_binding_address("agent:A"));
    EXPECT_FALSE(parse_binding_address("agentA:b"));
    // Empty parts are accepted by the parser, so whoever uses the address has to expect an empty
    // agent id or name.
    auto empty = parse_binding_address("agent::");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->agent_id, "");
}

TEST(WorkflowNotificationBody, ShortTextsStayWholeLongOnesEndAtACharacterBoundary) {
    EXPECT_EQ(notification_body(std::string(150, 'x')), std::string(150, 'x'));
    EXPECT_EQ(notification_body(std::string(300, 'x')), std::string(200, 'x'));
    // The euro sign is the 200th character and takes up bytes 199 to 201. A cut at byte 200 would
    // split it; it is kept whole instead, and 199 plus 3 gives the 202 bytes expected. A body may
    // therefore be longer than 200 bytes.
    const std::string wide = std::string(199, 'x') + "\u20ac" + std::string(50, 'y');  // 3 bytes from 199
    EXPECT_EQ(notification_body(wide), wide.substr(0, 202));
}

// A refused run carries its kind, and the route answers by it: a workflow,
// binding or agent that is not there is the caller's (404), a switched-off
// one a state (409). The texts are the manager's own.
TEST_F(WorkflowCatalogueTest, ARefusedRunAnswersByItsKind) {
    using Kind = WorkflowError::Kind;
    const std::string off = install("Switched Off", definition_text("off", {"a"}))["id"];
    ASSERT_EQ(post("/workflows/" + off + "/toggle", "").status, 200);
    // Switched off although the agent's definition does not hold it either. The expected answer is
    // that it is disabled, so the switch is looked at before the definition.
    ASSERT_EQ(manager_->toggle("agent:A:daily-report-2"), false);
    // The refusal lists the agent's bindings from their rows, in order of name and whether or not
    // they can run, so "adhoc" is listed even when it is the one refused.
    const std::string owned = "this agent owns: adhoc, daily-report-2";
    struct Case {
        std::string id;
        int status;
        Kind kind;
        std::string error;
    } cases[] = {
        {"nope", 404, Kind::NotFound, "workflow not found: nope"},
        {off, 409, Kind::Disabled, "workflow is disabled"},
        {"agent:A:nope", 404, Kind::NotFound, "no workflow named 'nope' \u2014 " + owned},
        // The row is there but the agent's definition does not hold it.
        {"agent:A:adhoc", 404, Kind::NotFound, "no workflow named 'adhoc' \u2014 " + owned},
        {"agent:nobody:x", 404, Kind::NotFound, "agent not found: nobody"},
        {"agent:A:daily-report-2", 409, Kind::Disabled,
         "workflow daily-report-2 is disabled \u2014 toggle it on before running"},
    };
    // Each case goes over the route and straight to the manager, so the status is tied to the kind
    // and the text must be the same both ways.
    for (const auto& c : cases) {
        auto r = post("/workflows/" + c.id + "/run", "{}");
        EXPECT_EQ(r.status, c.status) << c.id;
        EXPECT_EQ(body_json(r)["error"], c.error) << c.id;
        auto direct = manager_->run(c.id, json::object(), "manual");
        ASSERT_FALSE(direct) << c.id;
        EXPECT_EQ(direct.error().kind, c.kind) << c.id;
        EXPECT_EQ(direct.error().message(), c.error) << c.id;
    }
    // The refusals come before a run is recorded, so ten or more attempts leave no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_runs"), 0);
}

TEST_F(WorkflowCatalogueTest, EveryRefusalOfTheManagerNamesItsCause) {
    using Kind = WorkflowError::Kind;
    // One activity with an empty id, the kind of definition that must be refused.
    const json invalid{{"activities", json::array({{{"id", ""}}})}};
    // The calls are made while the array is filled, in the order written, and the loop below only
    // reads their outcomes. Dropping the values lets calls with different result types share one
    // field.
    struct Case {
        const char* what;
        WorkflowResult<void> result;
        Kind kind;
        std::string error;
    } cases[] = {
        {"search", bare(manager_->search("A", "nothing")), Kind::NotFound, "no workflow found matching \"nothing\""},
        {"run status", bare(manager_->run_status("r0")), Kind::NotFound, "run not found: r0"},
        {"toggle", bare(manager_->toggle("nope")), Kind::NotFound, "workflow not found after toggle"},
        {"delete", manager_->delete_workflow("nobody"), Kind::NotFound, "workflow 'nobody' not found"},
        {"cancel", manager_->cancel_run("r0"), Kind::NotRunning, "no active run found: r0"},
        {"resume", bare(manager_->resume_inline(ResumeRun{"r0", definition_text("x", {"a"}), "A", "adhoc"})),
         Kind::NotRunning, "no suspension for run r0"},
        {"save for nobody", bare(manager_->save_binding("nobody", "x", json{{"activities", json::array()}})),
         Kind::NotFound, "agent 'nobody' not found"},
        {"scheduled off", bare(manager_->run_scheduled_binding("A", "nope")), Kind::Disabled, "automation is disabled"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().kind, c.kind) << c.what;
        EXPECT_EQ(c.result.error().message(), c.error) << c.what;
    }
    // Only the kind is checked here, and the message is shown when it differs.
    auto refused = manager_->apply_binding_definition("A", "adhoc", invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::InvalidInput) << refused.error().message();
}

TEST(WorkflowFolders, OnlyEntriesStrictlyInsideARootCount) {
    orvo::test::TempDir dir;
    const fs::path root = dir.path() / "user" / "workflows";
    fs::create_directories(root / "a");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_symlink(dir.path() / "elsewhere", root / "link");
    // This link leads back above the root, so a path through it begins with the root's name and
    // yet ends up outside.
    fs::create_symlink(dir.path(), root / "up");
    // The folder that holds the entry is followed through its links, the entry itself is not. So
    // "link" counts as inside, while "up/elsewhere" does not. "workflows-x" only shares the first
    // letters of the root's name, and the relative path is not under the absolute root.
    struct Case {
        fs::path path;
        bool inside;
    } cases[] = {
        {root / "a", true},
        {root / "link", true},  // the link itself, not where it leads
        {root, false},
        {root / "..", false},
        {root / ".." / "workflows-x", false},
        {root / "up" / "elsewhere", false},  // a parent that leads out
        {dir.path() / "elsewhere", false},
        {fs::path("user/workflows/a"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, {root}), c.inside) << c.path;
    EXPECT_TRUE(usable_folder_name("Morning News"));
    // A name has to be a single folder directly under the root: nothing empty, no dots that mean
    // this folder or its parent, and no separator of either kind.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(usable_folder_name(bad)) << bad;
    // The length is given because the text would otherwise end at the zero byte and be tested as
    // plain "a".
    EXPECT_FALSE(usable_folder_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace orvo::server::test
