#pragma once
// The graph of a definition with connections: nodes, outgoing edges,
// ancestors, loop bodies and the nodes that feed "__emit__", with the run's
// outputs, visit counts and token total; walk scopes (the top level or one
// loop iteration) count the arrivals at each node. Also the expression
// context of condition and loop nodes and its dotted paths.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json_value.h"

namespace orvo::workflow {

struct Activity;
struct WorkflowDef;

struct Edge {
    std::string to;
    std::optional<std::string> label;
};

struct ArrivalCount {
    std::uint32_t arrivals = 0;
    std::uint32_t live_arrivals = 0;
};

struct WalkScope {
    std::optional<std::string> stop_at;  // the loop whose body this scope walks
    core::OptionalJson item;             // the loop's current item
    std::unordered_map<std::string, std::uint32_t> indegree;
    std::unordered_map<std::string, ArrivalCount> arrivals;
};

struct GraphState {
    std::map<std::string, std::string> outputs;  // latest output per activity
    std::unordered_map<std::string, std::uint32_t> visit_counts;
    std::uint32_t total_tokens = 0;
};

class WorkflowGraph {
public:
    explicit WorkflowGraph(const WorkflowDef& def);

    const WorkflowDef& definition() const { return def_; }
    const Activity* node(std::string_view id) const;
    std::uint64_t index_of(std::string_view id) const;
    const std::vector<std::string>& ancestors(std::string_view id) const;
    bool is_emit_source(std::string_view id) const { return emit_sources_.contains(std::string(id)); }
    const std::unordered_set<std::string>& loop_body(std::string_view id) const;
    const std::vector<Edge>& outgoing(std::string_view id) const;

    // The trigger's edges, or one edge to the first activity.
    std::vector<Edge> entry_edges() const;
    WalkScope top_level_scope() const;
    // The scope of one iteration of `loop_id` over `item`.
    WalkScope iteration_scope(std::string_view loop_id, const nlohmann::json& item) const;
    // The node's edges without the "Each item" ones (a loop walks its body
    // itself, a nested loop included).
    std::vector<Edge> outgoing_edges(const WalkScope& scope, std::string_view id) const;

private:
    const WorkflowDef& def_;
    std::unordered_map<std::string, const Activity*> nodes_;
    std::unordered_map<std::string, std::uint64_t> index_;
    std::unordered_map<std::string, std::vector<Edge>> outgoing_;
    std::unordered_map<std::string, std::vector<std::string>> ancestors_;
    std::unordered_set<std::string> emit_sources_;
    std::unordered_map<std::string, std::unordered_set<std::string>> loop_bodies_;
};

// The result blocks of the node's ancestors that have an output.
std::string upstream_context(const WorkflowGraph& graph, const GraphState& state, std::string_view id);

// {"inputs": ..., "item": ..., "nodes": {id: parsed output}}.
nlohmann::json expression_context(const nlohmann::json& inputs, const WalkScope& scope, const GraphState& state);

// A dotted path in the context, then inside the inputs, then inside the
// nodes' outputs (unless it names one of the three at its start).
std::optional<nlohmann::json> resolve_path(const nlohmann::json& context, std::string_view path);

// A string's content, else compact JSON.
std::string value_to_text(const nlohmann::json& value);

}  // namespace orvo::workflow
