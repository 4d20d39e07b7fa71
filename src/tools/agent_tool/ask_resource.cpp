// The ask resource of the `agent` tool: a question with one options widget,
// put to the user of a direct chat.
#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_tool.h"
#include "tools/ask_user.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Reserved answer text that stands for a skipped question. It is compared with the whole answer,
// so a reply that merely contains it still counts as a normal response.
constexpr std::string_view kSkipMarker = "__skip__";

// A missing action and one that is not a string both come back as empty text, which matches none
// of the known names and so ends in the caller's unknown-action error rather than an exception.
std::string action_of(const json& input) {
    auto it = input.find("action");
    // The type test has to come before get, which throws on a value that is not a string.
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Checks run from cheap to costly: the action name, then whether a user can be asked, then the
// question text. ask_user is reached after these pass, so a malformed call never puts a half-built
// question before the user. Problems are reported as error results worded so that the model can
// correct the call or go on without an answer.
ToolResult handle_ask_resource(const json& input, const ToolContext& ctx) {
    const std::string action = action_of(input);
    if (action != "prompt" && action != "select" && action != "confirm")
        return tool_result_error("Unknown ask action: " + action + ". Available: prompt, confirm, select");
    // Either condition is enough to refuse: a run marked unattended has nobody to answer, and
    // without pending_asks this handler does not attempt the question even if the run is attended.
    // The message tells the model to decide for itself, so the run can continue instead of
    // repeating the question.
    if (ctx.unattended || !ctx.pending_asks)
        return tool_result_error(
            "Asking the user is only available in direct chat (HITL). This is an automated, workflow, or channel run "
            "— make a reasonable decision and proceed, and tell the user what you assumed.");
    auto text = input.find("text");
    // The order matters: the end test guards the dereference, and the string test guards get_ref,
    // which throws on a type mismatch. Empty text is refused like a missing one, while text made
    // up of blanks passes.
    if (text == input.end() || !text->is_string() || text->get_ref<const std::string&>().empty())
        return tool_result_error(missing_param_error(
            action, "text", R"(agent(resource: "ask", action: "prompt", text: "What would you like to do?"))"));
    // Starts as an empty array, so a prompt without options still yields a widget with an options
    // field.
    json options = json::array();
    if (auto it = input.find("options"); it != input.end()) options = *it;
    bool multi = false;
    if (action == "confirm") {
        // A confirm must offer something to choose, so missing, empty or non-array options become
        // Yes and No. Options of the caller's own, such as ["Delete", "Keep"], stay in place.
        if (!options.is_array() || options.empty()) options = json::array({"Yes", "No"});
    } else if (auto it = input.find("multi_select"); it != input.end()) {
        // Read for prompt and select; a confirm never gets here and stays single-choice. A value
        // that is not a boolean, such as the text "true", counts as false.
        multi = it->is_boolean() && it->get<bool>();
    }
    // The key changes spelling on the way, from multi_select in the input to multiSelect in the
    // widget. The options are moved out here and must not be read afterwards.
    json widget = {{"type", "options"}, {"multiSelect", multi}, {"options", std::move(options)}};
    // ask_user takes a list of widgets, so the single one is wrapped in an array. Dereferencing
    // text again is sound because the input has not changed since the check above.
    auto answer = ask_user(json::array({std::move(widget)}), ctx, text->get_ref<const std::string&>(), kAskWait);
    if (!answer)
        return tool_result_error(
            "Ask prompt not supported in this context — no UI is connected. Make a reasonable decision and proceed, "
            "or explain your options to the user in your response.");
    // Has to be tested before the normal reply, or the model would receive the marker as if the
    // user had typed it. A skip is a success, not an error, because the question did reach the
    // user.
    if (*answer == kSkipMarker)
        return tool_result_ok(
            "The user skipped this question. Make a reasonable assumption and carry on, but tell the user what "
            "assumption you made.");
    // Going through json escapes quotes and line breaks in the answer; the reply Yes becomes
    // {"response":"Yes"}.
    return tool_result_ok(json{{"response", *answer}}.dump());
}

}  // namespace orvo::tools
