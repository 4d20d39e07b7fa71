// The research resource of the `agent` tool: research mode (a run folder and
// a methodology for the model to lead), worker findings into the newest
// active run, and the automated deep-research run with a plan the user
// confirms first.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "config/data_dir.h"
#include "core/text.h"
#include "core/uuid.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/ask_user.h"
#include "tools/deep_research/report_file.h"
#include "tools/deep_research/run.h"
#include "tools/deep_research/run_dir.h"
#include "tools/deep_research/scope_step.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
namespace dr = deep_research;

// How long the plan question waits for the user. With no answer by then, the run starts as
// planned.
constexpr std::chrono::seconds kPlanWait{90};

// Instructions returned to the model, which carries out the steps itself through other tool calls;
// nothing here runs them. The actions and members it spells out, such as submit_findings with
// `run_id`, must stay in step with the handlers below, because the model copies them from this
// text.
const char* const kMethodology = R"(
## Research Mode Active
You are now the lead researcher. Follow this methodology exactly:

### 1. Decompose
Break the user's query into 3-5 independent, focused subtasks. Each subtask should:
- Answer ONE specific question
- Be searchable via web search
- Not depend on other subtasks' results

Write the decomposition as a JSON array to `plan_initial.json` in the research directory using `os(resource: "file", action: "write")`:
```json
[{"id": "subtask-slug", "question": "specific question to answer"}]
```

### 2. Spawn Workers
Call `agent(action: "spawn_parallel")` with one task per subtask. Each task prompt must include:
- The specific question to answer
- The research directory path for saving sources
- Instructions to call `agent(action: "submit_findings")` with this run's `run_id` when done

Set `max_iterations: 10` for each worker. Workers use web(action: "search") and web(action: "fetch") only — never navigate.

### 3. Evaluate Results
After the workers complete, read their output files (`worker_<slug>.json`) from the research directory.
- If critical gaps remain and this is the first wave, spawn 1-3 targeted follow-up workers
- If gaps are minor or this is already a follow-up wave, proceed to synthesis
- Maximum 2 waves total

### 4. Synthesize
Write a comprehensive report combining all worker findings. For each factual claim include an inline citation marker `[REF:sources/src_<hash>.txt]` matching the worker's source_ref.
Present the report to the user. Then write the report to `report.md` in the research directory.

### Rules
- Stay in research mode until the report is delivered
- If all workers return empty, tell the user honestly what was tried and what failed
- Do not call agent(action: "research") from within research — you are already researching)";

// Returns a pointer into `input`, or null when the member is missing or not a string. An empty
// string gives a valid pointer, so callers that need content test for that separately.
const std::string* text_member(const json& input, const char* key) {
    auto it = input.find(key);
    return it != input.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The hyphens of the UUID are dropped, leaving "research-" and 32 hex digits. submit_findings
// tests for that prefix before it accepts a run id, so the two have to change together.
std::string new_run_id() {
    std::string hex;
    for (char c : core::new_uuid_v4())
        if (c != '-') hex.push_back(c);
    return "research-" + hex;
}

std::string join_labels(const dr::ScopeOut& scope) {
    std::string out;
    for (std::size_t i = 0; i < scope.angles.size(); ++i) {
        if (i > 0) out += ", ";
        out += scope.angles[i].label;
    }
    return out;
}

// Creates the run's folder and hands the model the run id, the path and the methodology. No
// research happens in this call; the workers come back later through submit_findings with that id.
ToolResult start_research_mode(const json& input) {
    const std::string* query = text_member(input, "query");
    if (!query || query->empty())
        return tool_result_error(missing_param_error(
            "research", "query", R"(agent(resource: "research", action: "research", query: "What are the latest trends in AI?"))"));
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) return tool_result_error("Cannot determine data dir: " + data_dir.error().to_string());
    const std::string run_id = new_run_id();
    auto dir = dr::create_research_run(*data_dir, run_id, *query);
    if (!dir) return tool_result_error("Failed to create research dir: " + dir.error().message());
    return tool_result_ok("Research mode active. Run ID: " + run_id + ". Dir: " + dir->string() + ".\n\n" + kMethodology);
}

// A finding member of the wrong type gives its default.
dr::WorkerFinding finding_from(const json& element) {
    dr::WorkerFinding f;
    // An element that is not an object yields a finding with an empty claim, which submit_findings
    // then refuses by its index.
    if (!element.is_object()) return f;
    auto text = [&element](const char* key) {
        const std::string* v = text_member(element, key);
        return v ? *v : std::string();
    };
    f.claim = text("claim");
    f.source_url = text("source_url");
    f.source_ref = text("source_ref");
    f.quote = text("quote");
    // Any JSON number is taken as it is, with no range check; another type leaves the default of
    // WorkerFinding.
    if (auto it = element.find("confidence"); it != element.end() && it->is_number())
        f.confidence = static_cast<float>(it->get<double>());
    return f;
}

ToolResult submit_findings(const json& input) {
    const std::string* subtask = text_member(input, "subtask_id");
    // A missing id and an ill-formed one get the same answer, whose example shows a form that is
    // accepted.
    if (!subtask || !dr::valid_subtask_id(*subtask))
        return tool_result_error(missing_param_error(
            "submit_findings", "subtask_id",
            R"(agent(resource: "research", action: "submit_findings", subtask_id: "sub-1", findings: [{"claim": "...", "source_url": "..."}]))"));
    auto findings = input.find("findings");
    if (findings == input.end() || !findings->is_array())
        return tool_result_error(missing_param_error(
            "submit_findings", "findings",
            R"(agent(resource: "research", action: "submit_findings", subtask_id: "sub-1", findings: [{"claim": "...", "source_url": "...", "confidence": 0.9}]))"));
    dr::WorkerFindings submission{.subtask_id = *subtask};
    // All findings are read before anything is written, so one empty claim refuses the whole
    // submission and leaves no partial file. The index in the message counts from 0: findings[2]
    // is the third. An empty array passes and is recorded as 0 claims.
    for (std::size_t i = 0; i < findings->size(); ++i) {
        auto f = finding_from((*findings)[i]);
        if (f.claim.empty()) return tool_result_error("findings[" + std::to_string(i) + "].claim is empty");
        submission.findings.push_back(std::move(f));
    }
    // Gaps are optional, and entries that are not strings are skipped without an error.
    if (auto gaps = input.find("gaps"); gaps != input.end() && gaps->is_array())
        for (const auto& g : *gaps)
            if (g.is_string()) submission.gaps.push_back(g.get<std::string>());
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) return tool_result_error("Cannot determine data dir: " + data_dir.error().to_string());
    const auto root = dr::research_root(*data_dir);
    std::optional<std::filesystem::path> run;
    // A given id does not fall back to the newest run: if it does not fit, `run` stays empty and
    // the call fails, so a worker's findings cannot land in another run. The id comes from the
    // model and becomes part of a path, which is why its prefix and form are tested before it is
    // joined to the root and looked up.
    if (const std::string* run_id = text_member(input, "run_id"); run_id && !run_id->empty()) {
        // The run the methodology named, when it is still taking findings.
        if (run_id->starts_with("research-") && dr::valid_subtask_id(*run_id) && dr::run_takes_findings(root / *run_id))
            run = root / *run_id;
    } else {
        // Without an id, the findings go to whichever active run is found under the root.
        run = dr::find_active_run(root);
    }
    if (!run)
        return tool_result_error(
            "No active research run found. You must start a research run first with:\n"
            R"(agent(resource: "research", action: "research", query: "your research question"))"
            "\nThen submit findings from worker sub-agents using submit_findings.");
    if (auto w = dr::write_worker_findings(*run, submission); !w)
        return tool_result_error("Failed to write findings: " + w.error().message());
    return tool_result_ok("Findings submitted. " + std::to_string(submission.findings.size()) + " claims, " +
                          std::to_string(submission.gaps.size()) + " gaps.");
}

// The run's events go out on the calling run's event stream.
dr::ResearchEventsHandle events_for(const std::shared_ptr<StructuredRunner>& runner, const ToolContext& ctx) {
    // Without a stream to send on there is no handle, and the research runs without reporting
    // events.
    if (!ctx.event_tx) return nullptr;
    auto events = std::make_shared<dr::ResearchEvents>();
    auto to = ctx.event_tx;
    // The callbacks hold shared copies of the runner and the stream, because they are called after
    // this function has returned. `kind` is kept as a view without owning its text; that works
    // because the calls below pass string literals, while a temporary string would leave it
    // dangling.
    auto relay = [runner, to](std::string_view kind) {
        return [runner, to, kind](const json& details) { runner->relay_subagent_event(to, kind, details, nullptr); };
    };
    events->subagent_start = relay("start");
    events->subagent_complete = relay("complete");
    events->progress_text = relay("progress");
    // Structured progress shares the "progress" kind with the text above, but travels in the last
    // argument with empty details. The other callbacks pass null there.
    events->research_progress = [runner, to](const json& data) {
        runner->relay_subagent_event(to, "progress", json::object(), &data);
    };
    return events;
}

// Asking is the default, and only a clear no turns it off: the boolean false or the string "false"
// in any letter case. Values such as 0 or "no" still lead to the question.
bool wants_confirmation(const json& input) {
    auto it = input.find("confirm");
    if (it == input.end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return core::ascii_lowercase(it->get<std::string>()) != "false";
    return true;
}

std::string plan_text(const std::string& query, const std::string& depth_word, const dr::ScopeOut& scope) {
    std::string text = "I'll research \"" + query + "\" across " + std::to_string(scope.angles.size()) +
                       " angles at **" + depth_word +
                       "** depth \u2014 a verified multi-source search that takes a couple of minutes.\n\nAngles: " +
                       join_labels(scope) + ".";
    // Clarifying questions change both the body and the closing line, so that the user is invited
    // to answer them before the start.
    if (!scope.clarifying_questions.empty()) {
        text += "\n\nA few details would sharpen this:";
        for (const auto& q : scope.clarifying_questions) text += "\n\u2022 " + q;
        text += "\n\nStart as-is, refine the plan, or cancel?";
    } else {
        text += "\n\nStart the research, or refine the plan first?";
    }
    return text;
}

// Runs in stages: check the query and the provider, draft a plan, let the user confirm it, then
// research and render the report. Cancel and refine both return before the run starts, as normal
// results whose text tells the model what to do next.
ToolResult run_deep_research_action(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string* raw = text_member(input, "query");
    // Trimmed first, so a query of nothing but white space is refused as missing.
    const std::string query = raw ? std::string(core::trim_unicode(*raw)) : std::string();
    if (query.empty())
        return tool_result_error(missing_param_error(
            "deep_research", "query",
            R"(agent(resource: "research", action: "deep_research", query: "How effective is X for Y?", depth: "standard"))"));
    // Tested before the plan is drafted, since the planning and the research both go through this
    // runner.
    auto runner = tool.structured_runner();
    if (!runner)
        return tool_result_error(
            "Deep research is unavailable: no structured-output-capable AI provider is configured. Configure a "
            "provider (Anthropic/OpenAI/Gemini/Ravik) and retry.");
    const std::string* depth_in = text_member(input, "depth");
    // The word is shown to the user as it was given; the preset derived from it is what steers the
    // number of angles and the run.
    const std::string depth_word = depth_in ? *depth_in : "standard";
    const auto preset = dr::preset_for_depth(depth_word);
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) return tool_result_error("Cannot determine data dir: " + data_dir.error().to_string());
    const std::string run_id = new_run_id();
    // An unattended call has nobody to answer, so it skips the question whatever the input says.
    const bool confirm = wants_confirmation(input) && !ctx.unattended;

    // Drafted even when no confirmation follows, because the run below takes this scope as its
    // plan. This step gets a child of the call's cancel token, while the run gets the token
    // itself.
    auto scope = dr::scope_question(runner, run_id, query, {preset.min_angles, preset.max_angles}, ctx.cancel.child());
    if (confirm) {
        json widgets = json::array({{{"type", "buttons"}, {"options", {"Start research", "Refine the plan", "Cancel"}}}});
        auto answer = ask_user(std::move(widgets), ctx, plan_text(query, depth_word, scope), kPlanWait);
        // No answer becomes an empty text, which matches neither word below, so the research
        // starts.
        const std::string lowered = answer ? core::ascii_lowercase(*answer) : std::string();
        // Matched anywhere in the answer, so typed replies work as well as the buttons. Cancel is
        // tested before refine: "cancel, don't refine" stops the research.
        if (lowered.find("cancel") != std::string::npos)
            return tool_result_ok("Research not started. I was going to cover: " + join_labels(scope) +
                                  ". Add any constraints (budget, region, use-case, time window) and ask again.");
        // Returned as a success, with instructions for the model. Its next call makes a new run id
        // and a new plan, so the changes have to be in the query.
        if (lowered.find("refine") != std::string::npos)
            return tool_result_ok(
                "The user wants to adjust this research plan before running \u2014 do NOT start the research yet. Ask "
                "them what to change: narrow or broaden the topic, add or drop an angle, or change depth "
                "(quick/standard/deep). Then call deep_research again with their changes folded into the query. The "
                "current plan was " +
                std::to_string(scope.angles.size()) + " angles (" + join_labels(scope) + ") at " + depth_word +
                " depth.");
    }

    // Taken after the user's answer, so the wait for it does not count as research time. The
    // steady clock keeps the figure free of changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    // The scope is moved into the request and must not be read after this point; the texts that
    // need its labels were built above.
    auto report = dr::run_deep_research(dr::DeepResearchRequest{.data_dir = *data_dir,
                                                                .run_id = run_id,
                                                                .question = query,
                                                                .plan = std::move(scope),
                                                                .runner = runner,
                                                                .cancel = ctx.cancel,
                                                                .preset = preset,
                                                                .events = events_for(runner, ctx)});
    if (!report) return tool_result_error("Deep research failed: " + report.error().message());
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ToolResult result = tool_result_ok(dr::render_report_markdown(*report));
    // The same outcome as figures, next to the rendered text. The elapsed time covers the run
    // alone, without the drafting of the plan.
    result.data = json{{"kind", "research_summary"},
                       {"question", report->question},
                       {"sources_read", report->stats.sources_fetched},
                       {"results_found", report->results_found},
                       {"claims_verified", report->stats.claims_verified},
                       {"elapsed_ms", std::max<std::int64_t>(0, elapsed.count())}};
    // The report is already in the answer, so a failed copy is passed over and merely leaves the
    // result without a file path. The folder is put together from the same data directory and run
    // id that were given to the run.
    if (auto copy = dr::copy_report_to_files(*data_dir, *data_dir / "research" / run_id, query, run_id))
        result.image_url = copy->string();
    return result;
}

}  // namespace

// Picks the handler by the action. A missing or non-string action becomes an empty one and gets
// the unknown-action answer, which lists the valid names. Only deep_research needs the tool and
// the context; the other two work from the input and the data directory.
ToolResult handle_research_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string* action_in = text_member(input, "action");
    const std::string action = action_in ? *action_in : std::string();
    if (action == "research") return start_research_mode(input);
    if (action == "submit_findings") return submit_findings(input);
    if (action == "deep_research") return run_deep_research_action(tool, input, ctx);
    return tool_result_error("Unknown research action: " + action + ". Available: deep_research, research, submit_findings");
}

}  // namespace orvo::tools
