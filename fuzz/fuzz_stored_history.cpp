// Stored conversation rows as the tool-order repair reads them, and the
// profile texts the database context renders. The input is split at 0x00
// into rows; each row's first byte picks its role and the rest is its
// tool_calls or tool_results text. After the repair every assistant row
// whose calls read as a JSON array is followed by exactly one tool row per
// call with a string id, answering that id in order; no other rows are
// added. The same bytes as agent rules and as configured input values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/context/db_context_text.h"
#include "agent/sessions/tool_order_repair.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;
using nlohmann::json;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

namespace {

std::vector<std::string> call_ids(const agent::ChatMessage& row) {
    std::vector<std::string> ids;
    if (row.role != "assistant" || !row.tool_calls) return ids;
    json v = json::parse(*row.tool_calls, nullptr, false);
    if (!v.is_array()) return ids;
    for (const auto& c : v) {
        if (c.is_object() && c.contains("id") && c["id"].is_string()) ids.push_back(c["id"].get<std::string>());
    }
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    std::vector<agent::ChatMessage> rows;
    std::size_t start = 0;
    while (start <= text.size() && rows.size() < 64) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        agent::ChatMessage m;
        const char kind = piece.empty() ? 'u' : piece[0];
        const std::string body(piece.empty() ? piece : piece.substr(1));
        m.role = kind == 'a' ? "assistant" : kind == 't' ? "tool" : kind == 's' ? "system" : "user";
        if (kind == 'a') m.tool_calls = body;
        if (kind == 't') m.tool_results = body;
        m.content = body;
        rows.push_back(std::move(m));
        start = end + 1;
    }
    std::size_t expected_added = 0;
    for (const auto& r : rows) expected_added += call_ids(r).size();

    agent::ToolOrderRepairCounts counts;
    auto out = agent::repair_tool_result_order(rows, &counts);
    ORVO_FUZZ_CHECK(counts.reordered + counts.orphaned_uses == expected_added);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto ids = call_ids(out[i]);
        ORVO_FUZZ_CHECK(i + ids.size() < out.size() + 1);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const auto& answer = out[i + 1 + k];
            ORVO_FUZZ_CHECK(answer.role == "tool" && answer.tool_results);
            json r = json::parse(*answer.tool_results, nullptr, false);
            ORVO_FUZZ_CHECK(r.is_array() && r.size() == 1 && r[0].is_object());
            ORVO_FUZZ_CHECK(r[0].value("tool_call_id", json()) == json(ids[k]));
        }
        i += ids.size();
    }

    const std::string rules = agent::format_rules_text(text);
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array()) ORVO_FUZZ_CHECK(rules == text);
    (void)agent::configured_inputs_section(text);
    return 0;
}
