// The history compaction over stored rows whose JSON columns come from a
// model (tool calls) and from tools (results): the input is cut at 0x1E into
// rows; a row's first byte picks its role, whether its text is its content,
// its tool calls or its tool results, and how old it is. Every stage keeps
// the list's length, the window splits it without loss and never keeps a
// leading tool result after a cut, and the texts made from valid UTF-8 stay
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/compaction/history_compaction.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "tools/os/os_call_rules.h"
#include "tools/web_tool/web_call_rules.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;
namespace core = orvo::core;
namespace tools = orvo::tools;

// The rules of the tools whose stored results have forms of their own.
std::shared_ptr<const tools::CallRules> stored_rules(std::string_view name) {
    auto unowned = [](const tools::CallRules& r) {
        return std::shared_ptr<const tools::CallRules>(std::shared_ptr<const tools::CallRules>(), &r);
    };
    if (name == "web") return unowned(tools::web::web_call_rules());
    if (name == "os" || name == "system" || name == "shell" || name == "file")
        return unowned(tools::os::os_call_rules());
    return nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // Valid when every row's text is: a row's first byte is taken off as
    // its pick, which can split a character the whole input had whole.
    bool valid = core::is_valid_utf8(text);
    constexpr std::int64_t now = 1'800'000'000;
    static const char* const roles[] = {"user", "assistant", "tool", "system"};

    std::vector<agent::ChatMessage> messages;
    std::size_t start = 0;
    while (start <= text.size() && messages.size() < 200) {
        std::size_t end = text.find('\x1e', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(start, end - start);
        agent::ChatMessage m;
        if (!row.empty()) {
            const auto pick = static_cast<unsigned char>(row.front());
            row.remove_prefix(1);
            m.role = roles[pick & 3];
            const std::string body(row);
            valid = valid && core::is_valid_utf8(body);
            switch ((pick >> 2) & 3) {
                case 0:
                    m.content = body;
                    break;
                case 1:
                    m.tool_calls = body;
                    break;
                case 2:
                    m.tool_results = body;
                    m.content = body;
                    break;
                default:
                    m.content = body;
                    m.tool_calls = body;
                    m.tool_results = body;
                    break;
            }
            m.created_at = (pick & 0x40) ? now : now - 1000 + static_cast<std::int64_t>(messages.size());
        }
        messages.push_back(std::move(m));
        start = end + 1;
    }
    const std::size_t n = messages.size();

    for (std::uint64_t threshold : {std::uint64_t{0}, std::uint64_t{50}}) {
        auto s1 = agent::time_based_micro_compact(messages, threshold, now, stored_rules);
        ORVO_FUZZ_CHECK(s1.messages.size() == n);
        auto s2 = agent::micro_compact_tool_results(s1.messages, threshold, stored_rules);
        ORVO_FUZZ_CHECK(s2.messages.size() == n);
        if (s2.tokens_saved == 0) ORVO_FUZZ_CHECK(s2.messages == s1.messages);
        auto s3 = agent::summarize_old_turns(s2.messages, threshold);
        ORVO_FUZZ_CHECK(s3.messages.size() == n);
        auto w = agent::split_history_window(s3.messages, now, threshold);
        ORVO_FUZZ_CHECK(w.kept.size() + w.dropped.size() == n);
        if (!w.dropped.empty()) {
            ORVO_FUZZ_CHECK(!w.kept.empty());
            ORVO_FUZZ_CHECK(w.kept.front().role != "tool");
        }
        if (valid) {
            for (const auto& m : s3.messages) ORVO_FUZZ_CHECK(core::is_valid_utf8(m.content));
        }
        const std::string digest = agent::session_digest(w.dropped, "objective");
        if (valid) ORVO_FUZZ_CHECK(core::is_valid_utf8(digest));
    }
    for (std::size_t i = 0; i < n; ++i) (void)agent::find_tool_call_for_result(messages, i);
    const bool whole_valid = core::is_valid_utf8(text);
    const std::string head = agent::truncate_read_result(text);
    if (whole_valid) ORVO_FUZZ_CHECK(core::is_valid_utf8(head));
    if (auto visual = tools::web::page_visual_summary(text); visual && whole_valid)
        ORVO_FUZZ_CHECK(core::is_valid_utf8(*visual));
    return 0;
}
