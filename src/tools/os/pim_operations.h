#pragma once
// The operations of each domain of the PIM helper (pim_helper.h); each
// gives the lines it printed.
#include <set>
#include <string>
#include <string_view>

#include "tools/os/pim_helper.h"

namespace orvo::tools::os {

PimOutput calendar_operation(platform::pim::PimStore& store, std::string_view action, const PimParams& params,
                             const PimRun& run);
PimOutput contacts_operation(platform::pim::PimStore& store, std::string_view action, const PimParams& params);
PimOutput reminders_operation(platform::pim::PimStore& store, std::string_view action, const PimParams& params,
                              const PimRun& run);

// The agenda's text for occurrences of the range (any order), with the
// day count the no-events line names.
// `own`: the user's addresses in lower case; their attendee entries are
// marked " (you)".
std::string render_agenda(std::vector<platform::pim::Event> events, long long days,
                          const std::set<std::string>& own = {});

// The collections' names joined by ", " (or the store's failure).
PimOutput collection_names(const platform::pim::PimResult<std::vector<platform::pim::Collection>>& all,
                           std::string_view separator = ", ");

inline PimOutput pim_error(std::string text) { return {"ERROR: " + std::move(text), true}; }

}  // namespace orvo::tools::os
