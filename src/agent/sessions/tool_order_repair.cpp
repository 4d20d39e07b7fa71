#include "agent/sessions/tool_order_repair.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/time.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

std::optional<json> parse_array(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    json v = json::parse(*text, nullptr, false);
    if (!v.is_array()) return std::nullopt;
    return v;
}

// One call of an assistant row: the row's position, the call's id and the
// result paired with it so far.
struct CallSlot {
    std::size_t row = 0;
    std::string id;
    std::optional<ChatMessage> answer;
};

ChatMessage single_result_row(const ChatMessage& from, const json& result) {
    ChatMessage row = from;
    row.role = "tool";
    row.tool_calls.reset();
    row.html.reset();
    row.tool_results = json::array({result}).dump();
    return row;
}

ChatMessage synthetic_result_row(const std::string& call_id) {
    ChatMessage row;
    row.role = "tool";
    row.content = unavailable_tool_result;
    row.token_estimate = 0;
    row.created_at = core::now_unix();
    json result = json::object();
    result["content"] = unavailable_tool_result;
    result["tool_call_id"] = call_id;
    row.tool_results = json::array({std::move(result)}).dump();
    return row;
}

// The slot a result stored at `position` answers, among the slots of its id
// (ascending by row, then by call order): the nearest earlier row with an
// unanswered call (its first one); else the nearest earlier call, whose
// answer is replaced; with no earlier call, the first later unanswered one,
// else the first later one.
std::size_t pick_slot(const std::vector<CallSlot>& slots, const std::vector<std::size_t>& ids_slots,
                      std::size_t position) {
    const auto split = std::upper_bound(ids_slots.begin(), ids_slots.end(), position,
                                        [&](std::size_t pos, std::size_t s) { return pos < slots[s].row; });
    const auto earlier = static_cast<std::size_t>(split - ids_slots.begin());
    if (earlier > 0) {
        for (std::size_t k = earlier; k-- > 0;) {
            if (slots[ids_slots[k]].answer) continue;
            const std::size_t row = slots[ids_slots[k]].row;
            std::size_t first = k;
            for (std::size_t j = k; j > 0 && slots[ids_slots[j - 1]].row == row; --j) {
                if (!slots[ids_slots[j - 1]].answer) first = j - 1;
            }
            return ids_slots[first];
        }
        return ids_slots[earlier - 1];
    }
    for (std::size_t k = 0; k < ids_slots.size(); ++k) {
        if (!slots[ids_slots[k]].answer) return ids_slots[k];
    }
    return ids_slots.front();
}

}  // namespace

std::vector<ChatMessage> repair_tool_result_order(std::vector<ChatMessage> rows, ToolOrderRepairCounts* counts) {
    ToolOrderRepairCounts n;
    if (rows.empty()) {
        if (counts) *counts = n;
        return rows;
    }

    // The calls, in stored order, and per id the positions of its slots.
    std::vector<CallSlot> slots;
    std::vector<std::pair<std::size_t, std::size_t>> row_slots(rows.size(), {0, 0});  // [begin, end) per row
    std::unordered_map<std::string, std::vector<std::size_t>> by_id;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChatMessage& row = rows[i];
        if (row.role != "assistant") continue;
        auto calls = parse_array(row.tool_calls);
        if (!calls) continue;
        row_slots[i].first = slots.size();
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            auto id = call.find("id");
            if (id == call.end() || !id->is_string()) continue;
            by_id[id->get<std::string>()].push_back(slots.size());
            slots.push_back(CallSlot{i, id->get<std::string>(), std::nullopt});
        }
        row_slots[i].second = slots.size();
    }

    // Results: each matching one becomes a single-result row on its call's
    // slot; its tool row is left out of the output.
    std::vector<bool> dropped(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ChatMessage& row = rows[i];
        if (row.role != "tool") continue;
        auto results = parse_array(row.tool_results);
        if (!results) continue;
        bool matched = false;
        for (const auto& result : *results) {
            const std::string* id = nullptr;
            if (result.is_object()) {
                auto member = result.find("tool_call_id");
                if (member != result.end() && member->is_string()) id = member->get_ptr<const std::string*>();
            }
            auto found = id && !id->empty() ? by_id.find(*id) : by_id.end();
            if (found == by_id.end()) {
                n.orphaned += 1;
                continue;
            }
            matched = true;
            slots[pick_slot(slots, found->second, i)].answer = single_result_row(row, result);
        }
        if (matched || n.orphaned != 0) dropped[i] = true;
    }

    std::vector<ChatMessage> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (dropped[i]) continue;
        out.push_back(std::move(rows[i]));
        for (std::size_t s = row_slots[i].first; s < row_slots[i].second; ++s) {
            if (slots[s].answer) {
                out.push_back(std::move(*slots[s].answer));
                n.reordered += 1;
            } else {
                out.push_back(synthetic_result_row(slots[s].id));
                n.orphaned_uses += 1;
            }
        }
    }
    // Every paired result sits on a call of an assistant row, and assistant
    // rows are never left out, so no result stays unplaced.
    n.unmatched = 0;

    if (n.reordered) log().debug("reordered tool results for correct message ordering", {{"reordered", n.reordered}});
    if (n.orphaned) log().debug("stripped orphaned tool results", {{"orphaned", n.orphaned}});
    if (n.orphaned_uses)
        log().debug("injected synthetic results for orphaned tool_use blocks", {{"orphaned_uses", n.orphaned_uses}});
    if (n.unmatched) log().debug("dropped unmatched tool results", {{"unmatched", n.unmatched}});
    if (counts) *counts = n;
    return out;
}

}  // namespace orvo::agent
