/*
 * Asks a sub-agent to split a question into search angles and returns the resulting plan.
 * scope_question is the entry point: it takes the request from scope_request, which joins
 * scope_prompt and scope_schema, runs it, and either hands on the decoded answer or builds a plan
 * itself. The prompt and the schema describe the same answer, so a member renamed in one must be
 * renamed in the other.
 */
#include "tools/deep_research/scope_step.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/json_value.h"

namespace orvo::tools::deep_research {

namespace {

// The local static is built on first use, so logging does not depend on the initialization order
// of globals.
const core::Logger& log() {
    static const core::Logger l("orvo_tools::deep_research");
    return l;
}

}  // namespace

std::string scope_prompt(const std::string& question) {
    return "Decompose this research question into complementary search angles.\n"
           "\n"
           "## Question\n" +
           question +
           "\n"
           "\n"
           "## Task\n"
           "Generate distinct web search queries that together cover the question from different angles (e.g. "
           "broad/primary, academic/technical, recent news, contrarian/skeptical, practitioner/implementation). Make "
           "queries specific enough to surface high-signal results; avoid redundancy. Return the question (verbatim or "
           "lightly normalized), a 1-2 sentence decomposition strategy as `summary`, and the angles.\n"
           "\n"
           "If the question is UNDERSPECIFIED \u2014 missing a constraint that would materially change the findings "
           "(e.g. budget, region, use-case, time window, audience) \u2014 also include 2-3 `clarifying_questions`. If "
           "it is specific enough to research well, leave clarifying_questions empty.\n"
           "\n"
           "Structured output only.";
}

nlohmann::json scope_schema(AngleBounds bounds) {
    const nlohmann::json string_type = {{"type", "string"}};
    // nlohmann::json turns a brace list into an object when each element is a pair that starts
    // with a string, and into an array otherwise. That is why {"label", "query"} becomes a list of
    // names here.
    return {
        {"type", "object"},
        {"required", {"question", "angles", "summary"}},
        {"additionalProperties", false},
        {"properties",
         {{"question", string_type},
          {"summary", string_type},
          {"angles",
           {{"type", "array"},
            {"minItems", bounds.min},
            {"maxItems", bounds.max},
            {"items",
             {{"type", "object"},
              {"required", {"label", "query"}},
              {"additionalProperties", false},
              {"properties", {{"label", string_type}, {"query", string_type}, {"rationale", string_type}}}}}}},
          {"clarifying_questions", {{"type", "array"}, {"items", string_type}}}}},
    };
}

// For run_id "r1" the session key is "subagent:r1:sa-scope", the same shape that session_key_for
// builds for the other steps.
StructuredAgentRequest scope_request(const std::string& run_id, const std::string& question, AngleBounds bounds) {
    return StructuredAgentRequest{
        .system = "You decompose a research question into complementary web-search angles. Structured output only.",
        .prompt = scope_prompt(question),
        .tools = {},
        .session_key = "subagent:" + run_id + ":sa-scope",
        .max_iterations = std::nullopt,
        .schema = core::JsonValue(scope_schema(bounds)),
    };
}

ScopeOut scope_question(const std::shared_ptr<StructuredRunner>& runner, const std::string& run_id,
                        const std::string& question, AngleBounds bounds, const core::CancellationToken& cancel,
                        StallWatch watch) {
    auto scope = run_research_subagent_as<ScopeOut>(runner, scope_request(run_id, question, bounds), cancel, watch);
    if (scope) return std::move(*scope);
    // The kind of error is not examined, so each one ends in the same fallback. That plan bypasses
    // the schema and has one angle even when bounds.min is 3, so callers must not count on the
    // minimum.
    log().warn("deep_research: scope failed, salvaging with raw query", {{"error", scope.error().message()}});
    return ScopeOut{
        .question = question,
        .summary = "Scope step failed; searching the raw question directly.",
        .angles = {Angle{.label = "direct", .query = question, .rationale = std::nullopt}},
        .clarifying_questions = {},
    };
}

}  // namespace orvo::tools::deep_research
