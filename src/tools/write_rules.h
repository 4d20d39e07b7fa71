#pragma once
// The files a tool call writes, and who may write where. A tool whose calls
// write files gives call rules (tools/call_rules.h) that are also
// WriteRules; an origin policy that confines writes is also a WritePolicy.
// The registry's generic pass asks the one about every path the other
// names, before the tool runs, and never names a tool.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

class CallRules;
struct ToolContext;

class WriteRules {
public:
    virtual ~WriteRules() = default;
    // The files the call writes (or the folders it writes into), as the
    // call names them.
    virtual std::vector<std::string> written_paths(const nlohmann::json& input) const = 0;
};

class WritePolicy {
public:
    virtual ~WritePolicy() = default;
    // The refusal text of a write of `path` by a call of `tool` in the run
    // of `ctx`; nothing when it may write there.
    virtual std::optional<std::string> write_refusal(const ToolContext& ctx, std::string_view tool,
                                                     std::string_view path) const = 0;
};

// The paths a call writes by its tool's rules; none when they are no WriteRules.
std::vector<std::string> call_written_paths(const CallRules& rules, const nlohmann::json& input);

}  // namespace orvo::tools
