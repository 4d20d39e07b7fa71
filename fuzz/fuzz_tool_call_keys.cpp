// Keys derived from what a model sends: the file a shell command reads, the
// approval key of a command and whether approved commands cover it, and the
// keys of an `os`, mcp, plugin or skill call whose input is the same bytes
// read as JSON. The key stored for a command always covers that command,
// and a command that yields no key is never covered by anything but itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tool_call_keys.h"
#include "fuzz_support.h"
#include "tools/command_match.h"
#include "tools/operations.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;
namespace tools = orvo::tools;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (auto target = agent::shell_read_target(text)) {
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
    (void)agent::read_path_of_call(call);
    (void)agent::shell_command_of_call(call);
    std::unordered_map<std::string, std::uint32_t> counts;
    agent::count_unproductive_call(counts, call, true, false);
    agent::count_unproductive_call(counts, call, false, true);
    ORVO_FUZZ_CHECK(!counts.empty());
    for (const char* tool : {"mcp", "plugin", "skill"}) (void)agent::reference_doc_key(tool, input);
    return 0;
}
