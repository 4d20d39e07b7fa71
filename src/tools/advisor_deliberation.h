#pragma once
// What the `agent` tool asks of the advisors: their combined perspectives on
// a task. The server builds the service at start-up when a model provider
// is configured; without one the tool holds none.
#include <expected>
#include <string>
#include <string_view>

#include "core/cancellation.h"

namespace orvo::tools {

class AdvisorDeliberation {
public:
    virtual ~AdvisorDeliberation() = default;
    // The block of the advisors' perspectives, "" when no advisor spoke, or
    // an error text. Blocks until every advisor answered or timed out, or
    // `cancel` is cancelled (then "").
    virtual std::expected<std::string, std::string> run_advisors(std::string_view task,
                                                                 const core::CancellationToken& cancel) const = 0;
};

}  // namespace orvo::tools
