#pragma once
// The words of a channel operation: which first words are one, the flags
// of its command, and the JSON object a bridge hands to its plugin.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::plugin {

using OpFlags = std::map<std::string, std::string>;

// "reply", "post", "upload" or "dm", exactly.
bool is_channel_op_word(std::string_view word);

// "--key value" pairs after the operation word; a flag followed by another
// flag or by nothing is "true". A command that does not split gives none.
OpFlags parse_op_flags(std::string_view command);
// The operation object of `op`, or "missing required `--{}`".
std::expected<nlohmann::json, std::string> build_op_json(std::string_view op, const OpFlags& flags);

}  // namespace orvo::tools::plugin
