// Keys derived from what a model sends: the file a shell command reads, the
// approval key of a command and whether approved commands cover it, and the
// keys the os, mcp and plugin tools' rules give a call whose input is the
// same bytes read as JSON. The key stored for a command always covers that command,
// and a command that yields no key is never covered by anything but itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call_keys.h"
#include "fuzz_support.h"
#include "mcp/mcp_call_rules.h"
#include "tools/command_match.h"
#include "tools/operations.h"
#include "tools/os/os_call_rules.h"
#include "tools/plugin_call_rules.h"
#include "tools/tool_context.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (auto target = tools::os::shell_read_target(text)) {
        ORVO_FUZZ_CHECK(!target->empty());
        ORVO_FUZZ_CHECK(text.find(*target) != std::string_view::npos);
    }
    // A grant never covers a command that reaches a sensitive path (or does
    // not split into words), its own pattern included.
    if (auto key = tools::command_approval_prefix(text); key && !tools::command_reaches_sensitive_path(text)) {
        const std::vector<std::string> list{key->pattern};
        ORVO_FUZZ_CHECK(tools::is_command_approved(list, text));
    }
    if (!tools::is_simple_command(text)) {
        const std::vector<std::string> list{std::string(text)};
        ORVO_FUZZ_CHECK(!tools::is_command_approved(list, text));
    }

    auto input = nlohmann::json::parse(text, nullptr, false);
    if (input.is_discarded()) return 0;
    orvo::ai::ToolCall call;
    call.id = "c";
    call.name = "os";
    call.input = input;
    const tools::CallRules& os = tools::os::os_call_rules();
    const bool reads = os.read_path(input).has_value();
    (void)os.shell_command(input);
    std::unordered_map<std::string, std::uint32_t> counts;
    agent::count_unproductive_call(counts, call, true, false, reads);
    agent::count_unproductive_call(counts, call, false, true, reads);
    ORVO_FUZZ_CHECK(!counts.empty());
    (void)orvo::mcp::mcp_call_rules().reference_key(input);
    const tools::CallRules& plugin = tools::plugin_call_rules();
    (void)plugin.reference_key(input);
    if (auto rule = plugin.approval(tools::new_tool_context(), input).operation) {
        ORVO_FUZZ_CHECK(!rule->operation.empty() && !rule->nobody.empty());
    }
    return 0;
}
