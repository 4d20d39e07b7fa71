#pragma once
// Keys the run loop derives from a tool call: the file a call reads, the
// shell command it runs, the signature under which calls that make no
// progress are counted, and the key a documentation result is cached under.
// All of them only read the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"

namespace orvo::agent {

// The file a simple viewing command (cat, bat, head, tail, less, more, nl,
// jq; no pipe, redirection or "&&") reads: its last argument that is not an
// option, a single-quoted word or ".", without surrounding quotes.
std::optional<std::string> shell_read_target(std::string_view command);

// The file an `os` call reads: the path of a file read, or the target of a
// simple viewing command on the shell.
std::optional<std::string> read_path_of_call(const ai::ToolCall& call);

// The command of an `os` call on the shell resource or with action "exec";
// for a session write on the shell resource, the data it writes.
std::optional<std::string> shell_command_of_call(const ai::ToolCall& call);

// Counts the call under "{name}:{action}" when it repeated an earlier
// result, or when it failed and was not a file read (those are tracked by
// path).
void count_unproductive_call(std::unordered_map<std::string, std::uint32_t>& counts, const ai::ToolCall& call,
                             bool failed, bool repeated);

// The cache key of a documentation call of the mcp, plugin or skill tool.
std::optional<std::string> reference_doc_key(std::string_view tool, const nlohmann::json& input);

}  // namespace orvo::agent
