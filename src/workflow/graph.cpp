/*
 * Indexes a workflow definition once and answers what a walk over its graph needs to know. The
 * constructor builds the lookup tables for activities, outgoing edges, ancestors and loop bodies,
 * and the other methods only read them. The two scope methods count the incoming edges per
 * activity, separately for the top level and for one loop iteration. The free functions turn the
 * outputs gathered in GraphState into context text or into a JSON context in which dotted paths
 * are resolved.
 */
#include "workflow/graph.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"
#include "workflow/definition.h"
#include "workflow/graph_validation.h"

namespace orvo::workflow {

namespace {

constexpr std::string_view each_item = "Each item";

bool is_each_item(const std::optional<std::string>& label) { return label && *label == each_item; }

// Descends one level per segment and returns a pointer into value, so the result is valid only as
// long as value is unchanged.
const nlohmann::json* lookup_segments(const nlohmann::json& value, const std::vector<std::string_view>& segments) {
    const nlohmann::json* at = &value;
    for (auto seg : segments) {
        if (at->is_object()) {
            auto it = at->find(seg);
            if (it == at->end()) return nullptr;
            at = &*it;
        } else if (at->is_array()) {
            std::string_view digits = seg;
            // from_chars rejects a leading plus, so one is removed: "+1" and "1" both name the
            // second element. "-1", "1x", an empty segment, an overflowing number or an index past
            // the end finds nothing.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            std::uint64_t i = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || i >= at->size())
                return nullptr;
            at = &(*at)[static_cast<std::size_t>(i)];
        } else {
            return nullptr;
        }
    }
    return at;
}

}  // namespace

// The node table points into def.activities, so the caller's definition must outlive the graph and
// that vector must not change.
WorkflowGraph::WorkflowGraph(const WorkflowDef& def) : def_(def) {
    for (std::size_t i = 0; i < def.activities.size(); ++i) {
        nodes_[def.activities[i].id] = &def.activities[i];
        index_[def.activities[i].id] = i;
    }
    std::unordered_map<std::string, std::vector<std::string>> preds;
    for (const auto& c : def.connections) {
        if (c.to == emit_node) emit_sources_.insert(c.from);
        outgoing_[c.from].push_back(Edge{c.to, c.label});
        // The trigger and emit endpoints are not activities, so they are kept out of the
        // predecessor lists and never show up as ancestors.
        if (c.from != trigger_node && c.to != emit_node) preds[c.to].push_back(c.from);
    }
    const auto rank = [&](const std::string& id) {
        auto it = index_.find(id);
        // An id with no activity sorts after all real ones.
        return it == index_.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
    };
    for (const auto& a : def.activities) {
        std::vector<std::string> stack;
        if (auto it = preds.find(a.id); it != preds.end()) stack = it->second;
        std::unordered_set<std::string> visited;
        std::vector<std::string> order;
        while (!stack.empty()) {
            std::string x = std::move(stack.back());
            stack.pop_back();
            // A loop's body leads back to the loop, so the graph can have cycles: the visited set
            // makes the search end, and the first test keeps an activity out of its own ancestors.
            if (x == a.id || visited.contains(x)) continue;
            visited.insert(x);
            order.push_back(x);
            if (auto it = preds.find(x); it != preds.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
        }
        // The search order depends on how the connections are listed; sorting by position gives
        // ancestors in definition order.
        std::stable_sort(order.begin(), order.end(), [&](const auto& l, const auto& r) { return rank(l) < rank(r); });
        ancestors_[a.id] = std::move(order);
        if (a.type == "loop") loop_bodies_[a.id] = collect_loop_body(def.connections, a.id);
    }
}

const Activity* WorkflowGraph::node(std::string_view id) const {
    auto it = nodes_.find(std::string(id));
    return it == nodes_.end() ? nullptr : it->second;
}

std::uint64_t WorkflowGraph::index_of(std::string_view id) const {
    auto it = index_.find(std::string(id));
    // An unknown id gives 0, the same as the first activity; node() tells the two apart.
    return it == index_.end() ? 0 : it->second;
}

const std::vector<std::string>& WorkflowGraph::ancestors(std::string_view id) const {
    // A static empty list lets the method return a reference for unknown ids too; loop_body and
    // outgoing do the same.
    static const std::vector<std::string> none;
    auto it = ancestors_.find(std::string(id));
    return it == ancestors_.end() ? none : it->second;
}

const std::unordered_set<std::string>& WorkflowGraph::loop_body(std::string_view id) const {
    static const std::unordered_set<std::string> none;
    auto it = loop_bodies_.find(std::string(id));
    return it == loop_bodies_.end() ? none : it->second;
}

const std::vector<Edge>& WorkflowGraph::outgoing(std::string_view id) const {
    static const std::vector<Edge> none;
    auto it = outgoing_.find(std::string(id));
    return it == outgoing_.end() ? none : it->second;
}

std::vector<Edge> WorkflowGraph::entry_edges() const {
    if (auto it = outgoing_.find(std::string(trigger_node)); it != outgoing_.end()) return it->second;
    // With no connection from the trigger, the walk enters at the first activity, over an
    // unlabelled edge.
    if (def_.activities.empty()) return {};
    return {Edge{def_.activities.front().id, std::nullopt}};
}

// Counts only edges that belong to the top level. With trigger to L, L to X as "Each item", X back
// to L, and L to Y, where X is L's body, L and Y each get 1 and X gets no entry.
WalkScope WorkflowGraph::top_level_scope() const {
    WalkScope scope;
    for (const auto& c : def_.connections) {
        if (c.to == trigger_node || c.to == emit_node || is_each_item(c.label)) continue;
        if (c.from != trigger_node) {
            bool in_body = false;
            // Edges leaving a body node belong to an iteration; counting X back to L would give L
            // an indegree of 2.
            for (const auto& [loop, body] : loop_bodies_) in_body = in_body || body.contains(c.from);
            if (in_body) continue;
        }
        ++scope.indegree[c.to];
    }
    return scope;
}

WalkScope WorkflowGraph::iteration_scope(std::string_view loop_id, const nlohmann::json& item) const {
    WalkScope scope;
    scope.stop_at = std::string(loop_id);
    scope.item = item;
    const auto& body = loop_body(loop_id);
    // A loop nested in this body runs its own iterations: its Each-item edges
    // and the edges coming back to it from its body are not ways into a node
    // of this iteration.
    auto nested_loop_edge = [&](const Connection& c) {
        for (const auto& member : body) {
            const Activity* m = node(member);
            // Leaving out loop_id itself keeps this loop's own "Each item" edges from being taken
            // for a nested loop's.
            if (!m || m->type != "loop" || member == loop_id) continue;
            if (c.from == member && is_each_item(c.label)) return true;
            if (c.to == member && loop_body(member).contains(c.from)) return true;
        }
        return false;
    };
    for (const auto& c : def_.connections) {
        if (!body.contains(c.to) || nested_loop_edge(c)) continue;
        // A way into a body node starts at another body node or on this loop's "Each item" edge;
        // edges from elsewhere are not counted.
        if (body.contains(c.from) || (c.from == loop_id && is_each_item(c.label))) ++scope.indegree[c.to];
    }
    return scope;
}

std::vector<Edge> WorkflowGraph::outgoing_edges(const WalkScope& scope, std::string_view id) const {
    // A loop walks its own body; inside an iteration the only "Each item"
    // edges met are those of a nested loop, which walks its body itself.
    (void)scope;
    // Works on a copy, so the filter leaves the stored edges intact.
    std::vector<Edge> edges = outgoing(id);
    std::erase_if(edges, [](const Edge& e) { return is_each_item(e.label); });
    return edges;
}

std::string upstream_context(const WorkflowGraph& graph, const GraphState& state, std::string_view id) {
    std::string out;
    for (const auto& a : graph.ancestors(id)) {
        auto it = state.outputs.find(a);
        // Ancestors without an output, such as branches that did not run, are passed over.
        if (it != state.outputs.end()) out += "\n[Activity '" + a + "' result]: " + it->second + "\n";
    }
    return out;
}

nlohmann::json expression_context(const nlohmann::json& inputs, const WalkScope& scope, const GraphState& state) {
    nlohmann::json nodes = nlohmann::json::object();
    for (const auto& [id, text] : state.outputs) {
        // Output that is valid JSON becomes a value, so {"n":1} from activity a makes nodes.a.n
        // resolve to 1; other output stays plain text.
        auto parsed = core::parse_json_strict(text);
        nodes[id] = parsed ? std::move(*parsed) : nlohmann::json(text);
    }
    // Outside an iteration "item" is present but null, so the path "item" resolves to null instead
    // of to nothing.
    return {{"inputs", inputs}, {"item", scope.item ? *scope.item : nlohmann::json()}, {"nodes", std::move(nodes)}};
}

// Tries the path from the context root, then under inputs, then under nodes: "fetch.status" finds
// nodes.fetch.status unless inputs has that path. A blank path gives none.
std::optional<nlohmann::json> resolve_path(const nlohmann::json& context, std::string_view path) {
    path = core::trim_unicode(path);
    if (path.empty()) return std::nullopt;
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        auto dot = path.find('.', start);
        segments.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (const auto* v = lookup_segments(context, segments)) return *v;
    // A path that names its root gets no second try, so a missing item.x is not looked up as
    // inputs.item.x.
    if (segments[0] == "item" || segments[0] == "nodes" || segments[0] == "inputs") return std::nullopt;
    for (const char* member : {"inputs", "nodes"}) {
        auto it = context.find(member);
        if (it == context.end()) continue;
        if (const auto* v = lookup_segments(*it, segments)) return *v;
    }
    return std::nullopt;
}

// Strings come out without quotes; other values become compact JSON, null as "null".
std::string value_to_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace orvo::workflow
