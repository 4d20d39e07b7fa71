/*
 * Carries out a workflow by sending walks along the edges of its graph, live where a path was
 * taken and dead where it was skipped. The walk method pops one from its stack, arrive counts it
 * in the scope, and once enough have come the node is executed or, if all were dead, only passes
 * dead walks on. Execution goes by activity type; on success the node's method returns the next
 * walks. A loop calls walk again with a fresh scope per item, while outputs, visit counts and
 * tokens are shared by the whole run.
 */
#include "workflow/graph_executor.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/log_result.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/time.h"
#include "db/workflow_run_queries.h"
#include "tools/tool.h"
#include "tools/tool_context.h"
#include "tools/workflow_control/exit_tool.h"
#include "workflow/definition.h"
#include "workflow/graph.h"
#include "workflow/logs.h"

namespace orvo::workflow {

namespace {

struct Walk {
    std::string node;
    // A dead walk still has to be sent: a join waits for a fixed number of arrivals and would
    // never run if skipped paths stayed silent.
    bool live = true;
};

using Successors = WorkflowResult<std::vector<Walk>>;

// A missing key and a value that is not a string both come back as the empty string, so callers
// cannot tell them apart.
std::string param_string(const Activity& a, std::string_view key) {
    if (!a.params || !a.params->is_object()) return {};
    auto it = a.params->find(key);
    return it != a.params->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts a number only if it fills the whole trimmed text: " +5 " gives 5, "5px" gives nothing.
// The plus sign is removed by hand because from_chars does not accept one.
std::optional<double> read_number(std::string_view text) {
    text = core::trim_unicode(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// Among strings only blank text is false, so "0" and "false" are true; arrays and objects are
// false when empty.
bool truthy(const std::optional<nlohmann::json>& v) {
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return !core::trim_unicode(v->get_ref<const std::string&>()).empty();
    return !v->empty();
}

// Removes repeated quotes too, and does not ask for a matching pair.
std::string strip_quotes(std::string_view s, char q) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
    return std::string(s);
}

// Splits the expression at an operator and resolves only the left side as a path; the right side
// is literal text. If both sides read as numbers they are compared as numbers, so a value of 10
// passes "count > 9", where text order would put "10" before "9". Otherwise the comparison is
// bytewise on text, with an unresolved path taken as empty.
bool compare(const nlohmann::json& ctx, std::string_view expr) {
    // The two-character operators come first: with ">" ahead of ">=", "count >= 3" would be split
    // into "count" and "= 3".
    static constexpr std::string_view ops[] = {"==", "!=", ">=", "<=", ">", "<"};
    for (auto op : ops) {
        auto at = expr.find(op);
        if (at == std::string_view::npos) continue;
        auto left = resolve_path(ctx, core::trim_unicode(expr.substr(0, at)));
        std::string right = strip_quotes(strip_quotes(core::trim_unicode(expr.substr(at + op.size())), '"'), '\'');
        std::optional<double> ln;
        if (left && left->is_number()) ln = left->get<double>();
        else if (left && left->is_string()) ln = read_number(left->get_ref<const std::string&>());
        auto rn = read_number(right);
        if (ln && rn) {
            if (op == "==") return *ln == *rn;
            if (op == "!=") return *ln != *rn;
            if (op == ">=") return *ln >= *rn;
            if (op == "<=") return *ln <= *rn;
            if (op == ">") return *ln > *rn;
            return *ln < *rn;
        }
        std::string lt = left ? value_to_text(*left) : std::string();
        int c = lt.compare(right);
        if (op == "==") return c == 0;
        if (op == "!=") return c != 0;
        if (op == ">=") return c >= 0;
        if (op == "<=") return c <= 0;
        if (op == ">") return c > 0;
        return c < 0;
    }
    // Without an operator the whole expression is a path, and its value alone decides.
    return truthy(resolve_path(ctx, expr));
}

// Takes a non-negative integer or a string of digits with an optional plus sign; other values,
// such as -1, 2.5 or "10 items", give the fallback. Zero is accepted and makes the loop process no
// items.
std::uint64_t max_iterations_of(const Activity& a) {
    constexpr std::uint64_t fallback = 100;
    if (!a.params || !a.params->is_object()) return fallback;
    auto it = a.params->find("maxIterations");
    if (it == a.params->end()) return fallback;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 ? it->get<std::uint64_t>() : fallback;
    if (!it->is_string()) return fallback;
    std::string_view s = it->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return fallback;
    return v;
}

// These kinds end the walk at once; after other errors it goes on with the branches still on its
// stack.
bool stops_siblings(const WorkflowError& e) {
    using K = WorkflowError::Kind;
    return e.kind() == K::Exited || e.kind() == K::AwaitingApproval || e.kind() == K::Cancelled;
}

// Holds references to the definition and the input, so both must outlive it. Its state is never
// reset, so outputs stored by one call are visible to the next.
class Executor {
public:
    Executor(const WorkflowDef& def, const GraphRunInput& in) : def_(def), graph_(def), in_(in) {}

    GraphOutcome run() {
        WalkScope top = graph_.top_level_scope();
        std::vector<Walk> starts;
        for (const auto& e : graph_.entry_edges()) starts.push_back({e.to, true});
        GraphOutcome out;
        out.result = walk(std::move(starts), top);
        // The output is put together even when the walk failed, from whatever had been stored by
        // then.
        for (const auto& a : def_.activities) {
            auto it = state_.outputs.find(a.id);
            if (it != state_.outputs.end()) out.output += "\n[Activity '" + a.id + "' result]: " + it->second + "\n";
        }
        out.total_tokens = state_.total_tokens;
        return out;
    }

private:
    // Walks depth-first in edge order with an explicit stack, so deep graphs
    // and long cycles need no recursion; the first error in that order wins.
    WorkflowResult<void> walk(std::vector<Walk> starts, WalkScope& scope) {
        // The stack is popped from the back, so walks go in reversed: for edges A, B it holds B, A
        // and A runs first.
        std::vector<Walk> stack(std::make_move_iterator(starts.rbegin()), std::make_move_iterator(starts.rend()));
        std::optional<WorkflowError> first;
        while (!stack.empty()) {
            Walk w = std::move(stack.back());
            stack.pop_back();
            auto next = arrive(w, scope);
            if (!next) {
                // The kind has to be read before the error is moved from. A failed node pushes
                // nothing, not even dead walks, so its edge adds no arrival to a join behind it.
                bool stop = stops_siblings(next.error());
                if (!first) first = std::move(next.error());
                if (stop) break;
                continue;
            }
            // Pushed on top of the waiting siblings, so this node's successors are walked before
            // the next branch.
            for (auto it = next->rbegin(); it != next->rend(); ++it) stack.push_back(std::move(*it));
        }
        if (first) return std::unexpected(std::move(*first));
        return {};
    }

    // Decides what one arrival does. Reaching "__emit__" or the loop being iterated ends the path.
    // Otherwise the node waits until its arrivals match its indegree, then runs if at least one
    // was live. Example: a condition leads to A and B, and both lead to J with indegree 2. On
    // "True" A runs and B only passes a dead walk on; J has 2 arrivals, 1 of them live, and runs
    // once.
    Successors arrive(const Walk& w, WalkScope& scope) {
        if (w.node == emit_node) return std::vector<Walk>{};
        if (scope.stop_at && *scope.stop_at == w.node) return std::vector<Walk>{};
        auto& count = scope.arrivals[w.node];
        ++count.arrivals;
        if (w.live) ++count.live_arrivals;
        auto need_it = scope.indegree.find(w.node);
        // A node with no recorded indegree, or with 0, still needs the arrival that brought the
        // walk here.
        std::uint32_t need = need_it == scope.indegree.end() || need_it->second == 0 ? 1 : need_it->second;
        if (count.arrivals < need) return std::vector<Walk>{};
        if (count.live_arrivals > 0) return execute(w.node, scope);
        // All arrivals were dead, so the node is skipped and says so to each successor; joins
        // further down can then complete their count.
        return successors(scope, w.node, [](const Edge&) { return false; });
    }

    // Returns a walk for every edge, not just the chosen ones; the predicate only sets whether it
    // is live.
    template <class Live>
    std::vector<Walk> successors(const WalkScope& scope, const std::string& id, Live live) const {
        std::vector<Walk> out;
        for (const auto& e : graph_.outgoing_edges(scope, id)) out.push_back({e.to, live(e)});
        return out;
    }

    // For nodes that use no model: 0 tokens and 1 attempt. A failed write is logged and does not
    // fail the node.
    void row(const std::string& id, std::string_view status, std::optional<std::string_view> error,
             std::int64_t started) {
        core::warn_if_failed(graph_log(), "failed to record activity result",
                             db::record_activity_result(*in_.env.store, in_.env.run_id, id, status, 0, 1, error,
                                                        started, core::now_unix()));
    }

    // Overwrites, so after a loop a body node's entry is the one stored last.
    void store_output(const std::string& id, std::string text) { state_.outputs[id] = std::move(text); }

    // Does the checks and announcements common to all node types before the typed method runs.
    // Cancellation comes first, so a cancelled run starts no further node.
    Successors execute(const std::string& id, WalkScope& scope) {
        const auto& env = in_.env;
        if (env.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
        // Visits are counted for the whole run, not per scope, so loop iterations add up: a body
        // node may run 10000 times, and the next visit is an error.
        if (++state_.visit_counts[id] > graph_visit_cap)
            return std::unexpected(WorkflowError::graph("node '" + id + "' exceeded the visit cap — malformed graph"));
        const Activity* a = graph_.node(id);
        if (!a) return std::unexpected(WorkflowError::graph("unknown node '" + id + "'"));
        graph_log().info("executing activity (graph)", {{"workflow", def_.id}, {"activity", id}});
        if (env.updates) env.updates(ActivityStarted{id, graph_.index_of(id), def_.activities.size()});
        // The status row is only informative here, so a failed update is logged and the node still
        // runs.
        if (auto ok = db::update_workflow_run(*env.store, env.run_id, "running", id, std::nullopt); !ok)
            graph_log().warn("failed to update workflow run status",
                             {{"run_id", env.run_id}, {"error", ok.error().to_string()}});
        return dispatch(*a, scope);
    }

    // Types not named here go to a model. Keep the list in step with is_built_in_kind, which
    // callers use to tell the two groups apart.
    Successors dispatch(const Activity& a, WalkScope& scope) {
        if (a.type == "condition") return condition(a, scope);
        if (a.type == "loop") return loop(a, scope);
        if (a.type == "wait") return wait(a, scope);
        if (a.type == "http") return http(a, scope);
        return agent(a, scope);
    }

public:
    // A built-in activity of a run without connections: the text of the
    // activities before it stands in for the upstream results.
    WorkflowResult<std::string> built_in(const Activity& a, std::string_view prior_results) {
        upstream_override_ = std::string(prior_results);
        WalkScope top = graph_.top_level_scope();
        auto done = dispatch(a, top);
        // Cleared before the error check so that neither outcome leaves the text behind for a
        // later call. The successors in the result are dropped, since the caller decides what runs
        // next.
        upstream_override_.reset();
        if (!done) return std::unexpected(std::move(done.error()));
        auto it = state_.outputs.find(a.id);
        return it == state_.outputs.end() ? std::string() : it->second;
    }

    void set_output(const std::string& id, std::string text) { store_output(id, std::move(text)); }

private:
    std::string upstream_of(const std::string& id) const {
        return upstream_override_ ? *upstream_override_ : upstream_context(graph_, state_, id);
    }

    // The row is written first because the message is moved into the error afterwards.
    Successors fail(const Activity& a, std::string message, std::int64_t started) {
        row(a.id, "failed", message, started);
        return std::unexpected(WorkflowError::activity_failed(a.id, std::move(message)));
    }

    // Evaluates the expression in one of several modes: "regex" searches the upstream text,
    // "exists" tests the value at a path, "contains" looks for a substring, and any other mode is
    // a comparison. "exists" goes by truthiness, so a path that holds 0 or an empty string gives
    // "False".
    Successors condition(const Activity& a, WalkScope& scope) {
        const std::int64_t started = core::now_unix();
        const auto ctx = expression_context(*in_.env.inputs, scope, state_);
        const std::string upstream = upstream_of(a.id);
        const std::string expr(core::trim_unicode(param_string(a, "expression")));
        std::string mode(core::trim_unicode(param_string(a, "mode")));
        if (mode.empty()) mode = "expression";
        bool verdict = false;
        if (mode == "regex") {
            // Quiet keeps RE2 from logging a bad pattern itself; the error is reported through the
            // row and the result instead.
            RE2 re(expr, RE2::Quiet);
            if (!re.ok()) {
                auto err = WorkflowError::activity_failed(a.id, "invalid regex '" + expr + "': " + re.error());
                row(a.id, "failed", err.to_string(), started);
                return std::unexpected(std::move(err));
            }
            verdict = RE2::PartialMatch(upstream, re);
        } else if (mode == "exists") {
            verdict = truthy(resolve_path(ctx, expr));
        } else if (mode == "contains") {
            auto at = expr.find(" contains ");
            if (at == std::string::npos) {
                // Without the word the whole expression is sought in the upstream text; an empty
                // one is found in every text and gives "True".
                verdict = upstream.find(expr) != std::string::npos;
            } else {
                std::string left(core::trim_unicode(std::string_view(expr).substr(0, at)));
                // The separator with its two spaces is 10 characters long. In "nodes.a.status
                // contains ok" it starts at 14, so the right side starts at 24 and is "ok".
                std::string right(core::trim_unicode(std::string_view(expr).substr(at + 10)));
                auto resolved = resolve_path(ctx, left);
                // A left side that is no path stands for itself: "hello world contains world" is
                // true if nothing resolves under "hello world".
                std::string text = resolved ? value_to_text(*resolved) : left;
                verdict = text.find(right) != std::string::npos;
            }
        } else {
            verdict = compare(ctx, expr);
        }
        const std::string label = verdict ? "True" : "False";
        row(a.id, "completed", std::nullopt, started);
        store_output(a.id, label);
        graph_log().info("condition evaluated", {{"activity", a.id}, {"verdict", label}});
        // The verdict doubles as the edge label, so the spelling must match the labels in the
        // definition. The other branch gets a dead walk.
        return successors(scope, a.id, [&](const Edge& e) { return e.label && *e.label == label; });
    }

    // Runs the body to its end for one item before the next begins. A missing or null source
    // counts as an empty list, so the loop completes with 0 items; other values that are not
    // arrays fail it.
    Successors loop(const Activity& a, WalkScope& scope) {
        const std::int64_t started = core::now_unix();
        const std::string source = param_string(a, "source");
        auto resolved = resolve_path(expression_context(*in_.env.inputs, scope, state_), source);
        nlohmann::json items = nlohmann::json::array();
        if (resolved && resolved->is_array()) items = std::move(*resolved);
        else if (resolved && !resolved->is_null())
            return fail(a, "loop source '" + source + "' did not resolve to an array", started);
        const std::uint64_t limit = max_iterations_of(a);
        std::vector<Walk> starts;
        // Read from outgoing, not outgoing_edges, because the latter leaves out exactly these
        // edges.
        for (const auto& e : graph_.outgoing(a.id))
            if (e.label && *e.label == "Each item") starts.push_back({e.to, true});
        std::uint64_t processed = 0;
        for (const auto& item : items) {
            // Items beyond the limit are dropped without an error: 5 items with a limit of 3 store
            // "3 items processed".
            if (processed >= limit) break;
            // Needed besides the check in execute, which is never reached if the loop has no body
            // edges.
            if (in_.env.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
            // A new scope restarts the arrival counts. With a shared one, a join that needs 2
            // arrivals would already be at 2 when the second item starts and would run on its
            // first arrival.
            WalkScope iteration = graph_.iteration_scope(a.id, item);
            // The walk gets its own copy of the starts, which are used again for the next item. An
            // error in the body ends the loop, and later items are not begun.
            if (auto ok = walk(starts, iteration); !ok) return std::unexpected(std::move(ok.error()));
            ++processed;
        }
        row(a.id, "completed", std::nullopt, started);
        store_output(a.id, std::to_string(processed) + " items processed");
        graph_log().info("loop completed", {{"activity", a.id}, {"processed", processed}});
        // Followed after an empty list as well, so what comes after the loop still runs.
        return successors(scope, a.id, [](const Edge& e) { return e.label && *e.label == "Done"; });
    }

    Successors wait(const Activity& a, WalkScope& scope) {
        const std::int64_t started = core::now_unix();
        // A duration that is missing or cannot be parsed means 1 second, and longer waits are cut
        // to an hour: 7200 seconds become 3600.
        std::uint64_t seconds = parse_duration(param_string(a, "duration")).value_or(1);
        seconds = std::min<std::uint64_t>(seconds, 3600);
        graph_log().info("wait node sleeping", {{"activity", a.id}, {"duration", seconds}});
        if (!core::sleep_for(std::chrono::seconds(seconds), in_.env.cancel))
            return std::unexpected(WorkflowError::cancelled());
        row(a.id, "completed", std::nullopt, started);
        store_output(a.id, "waited " + std::to_string(seconds) + "s");
        return successors(scope, a.id, [](const Edge&) { return true; });
    }

    // Sends the request through the run's own "web" tool, so the activity fails if the run was not
    // given that tool.
    Successors http(const Activity& a, WalkScope& scope) {
        const std::int64_t started = core::now_unix();
        std::shared_ptr<tools::Tool> web;
        for (const auto& t : in_.tools)
            if (t->name() == "web") {
                web = t;
                break;
            }
        if (!web) return fail(a, "http activity requires the web tool, which is not available", started);
        // Headers may be a JSON object or a string that holds one; anything else is ignored and
        // the request goes out with none.
        nlohmann::json headers = nlohmann::json::object();
        if (a.params && a.params->is_object()) {
            auto it = a.params->find("headers");
            if (it != a.params->end() && it->is_object()) headers = *it;
            else if (it != a.params->end() && it->is_string())
                if (auto parsed = core::parse_json_strict(it->get_ref<const std::string&>()); parsed && parsed->is_object())
                    headers = std::move(*parsed);
        }
        std::string method(core::trim_unicode(param_string(a, "method")));
        std::transform(method.begin(), method.end(), method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (method.empty()) method = "GET";
        nlohmann::json input = {{"resource", "http"},        {"action", "fetch"},  {"url", param_string(a, "url")},
                                {"method", method},          {"headers", headers}, {"body", param_string(a, "body")}};
        const auto ctx = workflow_tool_context(in_.env.agent_id, in_.env.run_id, in_.env.origin, in_.env.cancel);
        auto result = web->execute(ctx, std::move(input));
        if (result.is_error) return fail(a, result.content, started);
        row(a.id, "completed", std::nullopt, started);
        graph_log().info("http node completed", {{"activity", a.id}});
        store_output(a.id, std::move(result.content));
        return successors(scope, a.id, [](const Edge&) { return true; });
    }

    // Builds the model's input from the upstream results, the loop item and the narrowed tools,
    // then turns the outcome into a row, an output and the next walks. The exit tool is added
    // after narrowing, so it is there whatever the activity's own tools are.
    Successors agent(const Activity& a, WalkScope& scope) {
        ActivityInput input;
        input.prior_results = upstream_context(graph_, state_, a.id);
        if (scope.item) input.prior_results += "\n[Current item]: " + scope.item->dump() + "\n";
        input.tools = scope_activity_tools(a, in_.tools, in_.env.skill_texts);
        input.run_tools = in_.tools;
        if (in_.emit_tool) input.tools.push_back(in_.emit_tool);
        input.tools.push_back(exit_tool_);
        if (graph_.is_emit_source(a.id)) input.emit_source = in_.emit_source;
        // The resume state belongs to one activity; the others start afresh.
        input.resume = in_.resume && in_.resume->activity_id == a.id ? in_.resume : nullptr;
        // A copy, because the next line may change it for this node alone: in a loop body the same
        // id runs once per item, and one saved output cannot stand for all of them.
        RunEnvironment env = in_.env;
        if (scope.stop_at) env.resume_outputs = nullptr;
        const std::int64_t started = core::now_unix();
        std::uint32_t tokens = 0;
        std::uint32_t attempts = 0;
        auto out = run_activity_attempts(a, input, env, tokens, attempts);
        const auto& store = *env.store;
        // Added before the error check, so the tokens of failed attempts count towards the run's
        // total too.
        state_.total_tokens += tokens;
        if (!out) {
            // A parked run keeps its status "awaiting_approval" and gets no failed row.
            if (out.error().kind() == WorkflowError::Kind::AwaitingApproval) return std::unexpected(std::move(out.error()));
            const bool exited = out.error().kind() == WorkflowError::Kind::Exited;
            core::warn_if_failed(
                graph_log(), "failed to record activity result",
                db::record_activity_result(store, env.run_id, a.id, exited ? "exited" : "failed", tokens, attempts,
                                           exited ? out.error().message() : out.error().to_string(), started,
                                           core::now_unix()));
            return std::unexpected(std::move(out.error()));
        }
        core::warn_if_failed(
            graph_log(), "failed to record activity result",
            db::record_activity_result(store, env.run_id, a.id, "completed", tokens, attempts == 0 ? 1 : attempts,
                                       std::nullopt, started, core::now_unix()));
        core::warn_if_failed(graph_log(), "failed to store activity output",
                             db::set_activity_result_content(store, env.run_id, a.id, *out));
        // A limit of 0 means no limit, and reaching it exactly is allowed: with 1000, a total of
        // 1000 passes and 1001 fails. The check follows the row, so the activity stays recorded as
        // completed.
        const std::uint32_t limit = def_.budget.total_per_run;
        if (limit != 0 && state_.total_tokens > limit)
            return std::unexpected(WorkflowError::token_budget_exceeded("workflow", state_.total_tokens, limit));
        // Blank output is not stored, and the successors get dead walks; a join behind them still
        // runs if another way in is live.
        if (core::trim_unicode(*out).empty()) {
            graph_log().info("activity produced no output, terminating branch", {{"workflow", def_.id}, {"activity", a.id}});
            return successors(scope, a.id, [](const Edge&) { return false; });
        }
        store_output(a.id, std::move(*out));
        return successors(scope, a.id, [](const Edge&) { return true; });
    }

    const WorkflowDef& def_;
    WorkflowGraph graph_;
    const GraphRunInput& in_;
    GraphState state_;
    // Set only while built_in runs; otherwise the upstream text comes from the graph.
    std::optional<std::string> upstream_override_;
    std::shared_ptr<tools::Tool> exit_tool_ = tools::make_exit_tool();
};

}  // namespace

// The executor keeps a reference to the input, so the input is owned here and declared first: it
// is built before the executor and destroyed after it. The definition is not copied and must
// outlive the runner.
struct BuiltInRunner::Impl {
    GraphRunInput input;
    Executor executor;
    Impl(const WorkflowDef& def, GraphRunInput in) : input(std::move(in)), executor(def, input) {}
};

BuiltInRunner::BuiltInRunner(const WorkflowDef& def, GraphRunInput input)
    : impl_(std::make_unique<Impl>(def, std::move(input))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
BuiltInRunner::~BuiltInRunner() = default;

WorkflowResult<std::string> BuiltInRunner::run(const Activity& activity, std::string_view prior_results) {
    return impl_->executor.built_in(activity, prior_results);
}

// Goes into the same state as the built-in activities' outputs, so it must be called before the
// activity that reads it.
void BuiltInRunner::record_output(const std::string& activity_id, std::string output) {
    impl_->executor.set_output(activity_id, std::move(output));
}

// The executor lives for this call only, so runs share no counts or outputs.
GraphOutcome run_graph(const WorkflowDef& def, const GraphRunInput& input) { return Executor(def, input).run(); }

bool is_built_in_kind(std::string_view type) {
    return type == "condition" || type == "loop" || type == "wait" || type == "http";
}

// An unknown type counts as a model activity, in line with where dispatch sends it. A definition
// without activities needs none.
bool needs_model(const WorkflowDef& def) {
    return std::any_of(def.activities.begin(), def.activities.end(),
                       [](const Activity& a) { return !is_built_in_kind(a.type); });
}

}  // namespace orvo::workflow
