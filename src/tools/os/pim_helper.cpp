#include "tools/os/pim_helper.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/pim/eds_store.h"
#include "tools/os/desktop_call.h"
#include "tools/os/pim_operations.h"

namespace orvo::tools::os {

PimOutput run_pim_operation(platform::pim::PimStore& store, std::string_view domain, std::string_view action,
                            const PimParams& params, const PimRun& run) {
    if (domain == "calendar") return calendar_operation(store, action, params, run);
    if (domain == "contacts") return contacts_operation(store, action, params);
    if (domain == "reminders") return reminders_operation(store, action, params, run);
    return pim_error(fmt::format("Unknown domain '{}'", domain));
}

PimOutput collection_names(const platform::pim::PimResult<std::vector<platform::pim::Collection>>& all,
                           std::string_view separator) {
    if (!all) return pim_error(all.error());
    std::vector<std::string> names;
    for (const auto& c : *all) names.push_back(c.name);
    return {fmt::format("{}", fmt::join(names, separator))};
}

PimOpener eds_opener() {
    return [] { return platform::pim::open_eds_store(); };
}

ToolResult run_pim_helper(const PimOpener& open, std::string_view domain, std::string_view action, PimParams params,
                          const core::CancellationToken& cancel, PimRun run, PimLimits limits) {
    if (run.now == 0) run.now = std::time(nullptr);
    auto work = [open, domain = std::string(domain), action = std::string(action), params = std::move(params),
                 run = std::move(run)](const core::CancellationToken&) {
        auto store = open ? open() : platform::pim::PimResult<std::unique_ptr<platform::pim::PimStore>>(
                                         std::unexpected("no PIM store in this build"));
        if (!store) {
            return tool_result_error(fmt::format(
                "os(resource: \"{}\") is not available: Evolution Data Server is not reachable on the session bus "
                "({}). Do not retry — tell the user.",
                domain, store.error()));
        }
        const PimOutput out = run_pim_operation(**store, domain, action, params, run);
        return pim_output_result(out.text, out.failed);
    };
    ToolResult r = run_desktop_call("PIM helper", cancel, std::move(work), limits.limit);
    if (r.is_error && r.content == kDesktopCallTimedOut) r.content = limits.timed_out;
    return r;
}

}  // namespace orvo::tools::os
