// The deferred tools a stored conversation activates and the tools the
// keyword groups keep, over tool-call and tool-result columns and message
// texts as a model or a tool may have written them: the input up to its
// first line feed is an assistant turn's tool calls, the rest a tool
// message's results, and the whole input a user's message. Only deferred
// names are ever activated, and only offered tools are ever kept.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent/memory/tool_activation.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace memory = orvo::agent::memory;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto cut = text.find('\n');
    const std::string calls(text.substr(0, cut));
    const std::string results(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));

    std::vector<orvo::agent::ChatMessage> messages(3);
    messages[0].role = "assistant";
    messages[0].tool_calls = calls;
    messages[1].role = "tool";
    messages[1].tool_results = results;
    messages[2].role = "user";
    messages[2].content = std::string(text);

    const std::set<std::string> deferred = {"vm", "notebook", "publisher", "work"};
    for (const auto& name : memory::handle_tool_search(messages, deferred)) {
        ORVO_FUZZ_CHECK(deferred.contains(name));
    }

    std::vector<orvo::tools::ToolDefinition> offered;
    for (const char* n : {"os", "kinn", "execute", "vm", "mcp__a__b", "mcp_x"}) offered.push_back({n, "", {}});
    auto kept = memory::keyword_tool_activation(offered, messages, {calls}, {});
    ORVO_FUZZ_CHECK(kept.tools.size() <= offered.size());
    ORVO_FUZZ_CHECK(kept.groups.size() <= 13);
    bool has_os = false;
    for (const auto& t : kept.tools) {
        ORVO_FUZZ_CHECK(t.name != "mcp_x" || calls == "mcp_x");
        has_os = has_os || t.name == "os";
    }
    ORVO_FUZZ_CHECK(has_os);
    return 0;
}
