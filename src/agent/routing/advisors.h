#pragma once
// Advisors: secondary model personas asked about a task before the agent
// answers, each with its own assessment; their table, and the deliberation
// that puts one task before at most five of them at once and returns their
// answers ranked by confidence as one Markdown block.
//
//   AdvisorTable table;
//   table.replace(advisors_by_name);
//   std::string block = run_advisors(table, provider, "Ship the release today?");  // "" when none spoke
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "core/cancellation.h"
#include "db/advisor_queries.h"

namespace orvo::agent::routing {

struct Advisor {
    std::string name;
    std::string role;
    std::string description;
    std::int32_t priority = 0;
    bool enabled = true;
    bool memory_access = false;
    std::int32_t timeout_seconds = 30;
    std::string persona;
    std::optional<std::filesystem::path> file_path;  // absent for stored advisors
    bool operator==(const Advisor&) const = default;
};

// A stored row: texts copied, numbers narrowed (saturating), flags true
// when not 0, no file.
Advisor advisor_from_row(const db::AdvisorRow& row);

// The advisors by name, replaced whole; readers see the old or the new map.
// The advisor registry (advisor_loader.h) fills it.
class AdvisorTable {
public:
    void replace(std::map<std::string, Advisor> advisors);
    std::map<std::string, Advisor> snapshot() const;
    // The enabled advisors, highest priority first (stable).
    std::vector<Advisor> enabled_by_priority() const;
    std::size_t size() const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, Advisor> advisors_;
};

// The confidence an answer states, 1 to 10: on the first line that starts
// with "confidence" in any letter case (after asterisks, a list number and
// white space), the first integer after its first ':', else the line's last
// integer, clamped; a line without a number is passed over; 5 without one.
std::int32_t advisor_confidence(std::string_view answer);

// Asks the first 5 enabled advisors at once (each under its own time-out,
// 30 s when it names none) through `provider`, and returns the block of
// their answers, highest confidence first; "" when no advisor is enabled
// or none answered. Cancelling `cancel` drops the calls still out and
// gives "" at once.
std::string run_advisors(const AdvisorTable& table, const ai::ProviderHandle& provider, std::string_view task,
                         const core::CancellationToken& cancel = core::CancellationToken::none());

}  // namespace orvo::agent::routing
