#include "tools/desktop/speech.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/text.h"
#include "tools/desktop/desktop_readers.h"
#include "tools/error_hints.h"

namespace orvo::tools::desktop {

namespace {

// A long text takes a while to say; a speaker that hangs is ended here.
constexpr std::chrono::minutes kSpeechLimit{5};

}  // namespace

ToolResult handle_tts(std::string_view action, const nlohmann::json& input) {
    if (action != "speak") return tool_result_error(fmt::format("Unknown tts action '{}'. Use: speak", action));
    const std::string text = read_text(input, "text");
    if (text.empty())
        return tool_result_error(missing_param_error("speak", "text", "os(resource: \"tts\", action: \"speak\", text: \"Hello world\")"));
    auto program = core::find_executable_on_path("espeak-ng");
    if (!program)
        return tool_result_error("os(resource: \"tts\") is not available on this platform: espeak-ng is not installed");
    core::ProcessOptions opts;
    opts.program = *program;
    opts.args = {"--stdin"};
    // Joined to its option, so a voice that starts with "-" stays a voice.
    if (const std::string voice = read_text(input, "voice"); !voice.empty()) opts.args.push_back("-v" + voice);
    if (const auto rate = read_integer(input, "rate"); rate && *rate > 0) opts.args.push_back(fmt::format("-s{}", *rate));
    opts.stdin_data = text;
    opts.timeout = kSpeechLimit;
    auto done = core::run_process(opts);
    if (!done) return tool_result_error(fmt::format("Command 'espeak-ng' failed: {}", done.error().message()));
    if (done->timed_out)
        return tool_result_error(fmt::format("Desktop action timed out after {}s",
                                             std::chrono::duration_cast<std::chrono::seconds>(kSpeechLimit).count()));
    const std::string out = std::string(core::trim_unicode(done->stdout_text));
    if (done->exited_ok()) return tool_result_ok(out.empty() ? "OK" : out);
    const std::string err = std::string(core::trim_unicode(done->stderr_text));
    return tool_result_error(err.empty() ? out : out + "\n" + err);
}

}  // namespace orvo::tools::desktop
