/*
 * Checks that a workflow's connections form a graph the engine can walk, and stops at the first
 * problem with a message. The edges are checked one by one for known ends, duplicates and labels;
 * then each loop body is checked for entries from outside; last, a depth-first search looks for
 * cycles, leaving out the edges by which a body returns to its loop. The later steps rely on the
 * edge checks having passed.
 */
#include "workflow/graph_validation.h"

#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "workflow/records.h"

namespace orvo::workflow {

namespace {

constexpr std::string_view each_item = "Each item";

// For the duplicate check a missing label and an empty one are the same.
std::string label_of(const Connection& c) { return c.label.value_or(""); }

// An activity's own branches replace the default labels: once it lists some, "True" or "Done" is
// accepted only if listed.
bool label_accepted(const Activity& a, const std::string& label) {
    if (!a.branches.empty()) {
        for (const auto& b : a.branches)
            if (b.label == label) return true;
        return false;
    }
    if (a.type == "loop") return label == "Each item" || label == "Done";
    return label == "True" || label == "False";
}

}  // namespace

// Collects what can be reached from the loop's "Each item" edges without passing through the loop
// itself or "__emit__". For L to A (Each item), A to B, B to L and L to C (Done) the body is A and
// B; C stays out because the search stops at L.
std::unordered_set<std::string> collect_loop_body(const std::vector<Connection>& connections,
                                                  std::string_view loop_id) {
    std::unordered_set<std::string> body;
    std::vector<std::string> pending;
    auto reach = [&](const std::string& id) {
        if (id == loop_id || id == emit_node) return;
        // Only a first visit is queued, so the search ends even if the body contains a cycle.
        if (body.insert(id).second) pending.push_back(id);
    };
    for (const auto& c : connections)
        if (c.from == loop_id && c.label && *c.label == each_item) reach(c.to);
    std::unordered_map<std::string_view, std::vector<const std::string*>> next;
    if (!pending.empty())
        for (const auto& c : connections) next[c.from].push_back(&c.to);
    while (!pending.empty()) {
        // Moved out before the pop, since reach may grow the vector and a reference into it would
        // dangle.
        std::string id = std::move(pending.back());
        pending.pop_back();
        auto it = next.find(id);
        if (it == next.end()) continue;
        for (const auto* to : it->second) reach(*to);
    }
    return body;
}

WorkflowResult<void> validate_workflow_graph(const WorkflowDef& def) {
    auto fail = [](std::string m) { return std::unexpected(WorkflowError::validation(std::move(m))); };
    // The keys are views into the definition's own strings, so it must not change during the
    // check.
    std::unordered_map<std::string_view, const Activity*> index;
    for (const auto& a : def.activities) index.emplace(a.id, &a);

    std::set<std::tuple<std::string_view, std::string_view, std::string>> edges;
    for (const auto& c : def.connections) {
        if (c.from == emit_node) return fail("connection cannot originate from __emit__");
        if (c.to == trigger_node) return fail("connection cannot target __trigger__");
        if (c.from != trigger_node && !index.contains(c.from))
            return fail("connection references unknown activity '" + c.from + "'");
        if (c.to != emit_node && !index.contains(c.to))
            return fail("connection references unknown activity '" + c.to + "'");
        // The label is part of the key: a condition may lead to the same node by both "True" and
        // "False", but not twice by one of them.
        if (!edges.emplace(c.from, c.to, label_of(c)).second)
            return fail("duplicate connection " + c.from + " -> " + c.to);
        // The trigger is not an activity, so the lookup below would throw for it.
        if (c.from == trigger_node) {
            if (c.label) return fail("trigger edges cannot carry branch labels");
            continue;
        }
        const Activity& a = *index.at(c.from);
        bool branching = a.type == "loop" || a.type == "condition";
        if (branching) {
            if (!c.label) return fail("edges leaving '" + a.id + "' (" + a.type + ") must carry a branch label");
            if (!label_accepted(a, *c.label))
                return fail("unknown branch label '" + *c.label + "' on activity '" + a.id + "'");
        } else if (c.label) {
            return fail("labeled edge '" + *c.label + "' leaves non-branching activity '" + a.id + "'");
        }
    }

    std::set<std::pair<std::string_view, std::string_view>> return_edges;
    for (const auto& a : def.activities) {
        if (a.type != "loop") continue;
        auto body = collect_loop_body(def.connections, a.id);
        for (const auto& c : def.connections) {
            // Only edges into the body matter. They may start at the loop or at another member;
            // one from elsewhere would bring arrivals that belong to no iteration.
            if (!body.contains(c.to)) continue;
            if (c.from == a.id || body.contains(c.from)) continue;
            if (c.from == trigger_node)
                return fail("activity '" + c.to + "' is inside the body of loop '" + a.id +
                            "' and cannot be a trigger entry point");
            return fail("activity '" + c.to + "' is inside the body of loop '" + a.id +
                        "' and may only be entered via its Each-item branch (edge from '" + c.from + "')");
        }
        for (const auto& member : body) {
            // The view is taken from the index because the strings in body are destroyed at the
            // end of this pass.
            auto it = index.find(member);
            if (it != index.end()) return_edges.emplace(it->first, a.id);
        }
    }

    // Iterative depth-first search so that a deep graph cannot overflow the stack.
    std::unordered_map<std::string_view, std::vector<std::string_view>> successors;
    for (const auto& c : def.connections) {
        // Nothing enters the trigger or leaves "__emit__", so neither can be part of a cycle.
        if (c.from == trigger_node || c.to == emit_node) continue;
        if (return_edges.contains({c.from, c.to})) continue;
        successors[c.from].push_back(c.to);
    }
    // An activity without an entry has not been seen; one in progress lies on the current path.
    enum class Visit : std::uint8_t { in_progress, finished };
    std::unordered_map<std::string_view, Visit> state;
    const std::vector<std::string_view> none;
    // Starts from every activity, so a cycle that the trigger cannot reach is found as well.
    for (const auto& root : def.activities) {
        if (state.contains(root.id)) continue;
        std::vector<std::pair<std::string_view, std::size_t>> stack{{root.id, 0}};
        state[root.id] = Visit::in_progress;
        while (!stack.empty()) {
            // Both names refer into the stack, so they must not be used after a pop or after
            // emplace_back, which may move its elements. That is why next is advanced before the
            // push.
            auto& [id, next] = stack.back();
            auto it = successors.find(id);
            const auto& succ = it == successors.end() ? none : it->second;
            if (next == succ.size()) {
                state[id] = Visit::finished;
                stack.pop_back();
                continue;
            }
            std::string_view to = succ[next++];
            auto s = state.find(to);
            if (s == state.end()) {
                state[to] = Visit::in_progress;
                stack.emplace_back(to, 0);
            } else if (s->second == Visit::in_progress) {
                return fail("workflow graph contains a cycle (only a loop's Each-item body may return to its loop activity)");
            }
        }
    }
    return {};
}

}  // namespace orvo::workflow
