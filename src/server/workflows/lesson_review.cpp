/*
 * Asks a model whether a failed run holds a lasting lesson and, if so, saves it as a skill of the
 * agent. review_failed_run goes through provider, model call, verdict, name check and tool call,
 * and stops at the first that gives nothing to go on with. It returns nothing: its outcomes show
 * in the log, while a missing provider or tool registry ends it silently.
 */
#include "server/workflows/lesson_review.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "server/workflows/lesson_verdict.h"
#include "server/workflows/model_answer.h"
#include "tools/registry.h"
#include "tools/tool_context.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

// Caps the definition part of the message only; the failure text is added at full length.
constexpr std::size_t k_definition_bytes = 4000;
constexpr std::int32_t k_review_max_tokens = 700;
constexpr std::size_t k_logged_result_chars = 160;

// The reply to this goes straight to read_lesson_verdict, so the JSON shape asked for here and the
// one read there must stay in step.
constexpr std::string_view k_review_prompt = R"PROMPT(You review a FAILED scheduled workflow run and decide whether there is ONE durable lesson worth saving for this agent. Most failures teach nothing durable — transient network errors, provider hiccups, rate limits, one-off bad data: answer null for those. A lesson is durable only if it would change how the NEXT run should behave: a tool quirk, a required format, a wrong assumption baked into the steps. Never store secrets, credentials, tokens, or personal data. Lessons are shared across every context this agent serves, so they must contain ZERO client-, case-, matter-, or engagement-specific information — general procedure only; if the failure cannot be expressed without naming a client or case, answer null. Respond with STRICT JSON only, no prose, no code fences: {"lesson": null} or {"lesson": {"name": "kebab-case-name", "content": "---\nname: <name>\ndescription: <one line>\n---\n<what to do differently next run, concrete and specific>"}})PROMPT";

}  // namespace

std::string lesson_review_message(std::string_view binding_name, std::string_view definition,
                                  std::string_view failure) {
    std::string message = "Workflow binding: ";
    message.append(binding_name);
    message += "\n\nDefinition:\n";
    message.append(core::truncate_utf8_bytes(definition, k_definition_bytes));
    message += "\n\nFailure:\n";
    message.append(failure);
    return message;
}

void review_failed_run(const LessonReview& review) {
    const std::string& agent = review.agent_id;
    const std::string& binding = review.binding_name;
    auto provider = first_provider(review.providers.get());
    if (!provider) return;
    auto answer = model_answer(provider, side_request(std::string(k_review_prompt),
                                                      lesson_review_message(review.binding_name, review.definition,
                                                                            review.failure),
                                                      k_review_max_tokens));
    if (!answer) {
        log().warn("workflow review call failed",
                   {{"agent", agent}, {"binding", binding}, {"error", answer.error().message()}});
        return;
    }
    // A stream that failed may have left only part of the text, so it is not read as a verdict.
    if (answer->stream_error) {
        log().warn("workflow review stream error", {{"agent", agent}, {"binding", binding}});
        return;
    }
    const auto verdict = read_lesson_verdict(answer->text);
    if (verdict.outcome == LessonOutcome::unreadable) {
        log().info("workflow review produced no parseable verdict", {{"agent", agent}, {"binding", binding}});
        return;
    }
    // An answer of null is a normal end, logged apart from one that could not be read.
    if (verdict.outcome == LessonOutcome::none) {
        log().info("workflow review: no durable lesson", {{"agent", agent}, {"binding", binding}});
        return;
    }
    if (verdict.outcome != LessonOutcome::lesson) return;
    // The name becomes a skill folder: only a plain kebab-case name is saved.
    if (!is_lesson_name(verdict.name)) {
        log().info("workflow lesson not saved", {{"agent", agent}, {"binding", binding}, {"result", "lesson name is not kebab-case"}});
        return;
    }
    if (!review.tools) return;

    tools::ToolContext ctx = tools::tool_context_for_origin(tools::Origin::System);
    // The key is the same for each review of an agent, "agent:A:workflow-review" for agent A,
    // while the session id is new every time.
    ctx.session_key = "agent:" + review.agent_id + ":workflow-review";
    ctx.session_id = "wfreview-" + core::new_uuid_v4();
    ctx.agent_id = review.agent_id;
    // The context names "skill" as its one allowed tool, the same one called below.
    ctx.allowed_tools = std::set<std::string>{"skill"};
    // The caller's staged flag travels to the tool with the context and is logged again with a
    // saved lesson.
    ctx.stage_learned_writes = review.staged;
    auto result = tools::execute_tool(
        *review.tools, "skill",
        json{{"action", "create"}, {"content", verdict.content}, {"name", verdict.name}}, ctx);
    // The tool reports a failure in its result; the text can be long, so the log gets at most 160
    // characters of it.
    if (result.is_error) {
        log().info("workflow lesson not saved",
                   {{"agent", agent},
                    {"binding", binding},
                    {"result", std::string(core::truncate_utf8_chars(result.content, k_logged_result_chars))}});
        return;
    }
    log().info("workflow review saved lesson", {{"agent", agent}, {"binding", binding}, {"lesson", verdict.name}, {"staged", review.staged}});
}

}  // namespace orvo::server
