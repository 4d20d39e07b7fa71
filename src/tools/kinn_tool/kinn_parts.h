#pragma once
// The pieces the kinn tool's resources share: one call's inputs, the text
// members, the JSON printing of transport records and the file upload.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "comm/comm_plugin.h"
#include "tools/tool.h"

namespace orvo::tools::kinn {

struct KinnCall {
    comm::CommPlugin& transport;
    const nlohmann::json& input;
    std::uint8_t handoff_depth = 0;
    const std::vector<std::string>& allowed_paths;
};

// "{what}{error}. Do not retry — this is a communication error."
std::string comm_failure(std::string_view what, const comm::CommError& e);

// A member that is a JSON string; "" otherwise.
std::string text_member(const nlohmann::json& input, const char* key);

// Pretty-printed with two spaces, members in declared order, invalid UTF-8
// replaced.
std::string print_kinns(const std::vector<comm::KinnSummary>& kinns);
std::string print_kinn(const comm::KinnSummary& kinn);
std::string print_members(const std::vector<comm::MemberSummary>& members);
std::string print_kinn_agents(const std::vector<comm::KinnAgent>& agents);
std::string print_channels(const std::vector<comm::ChannelSummary>& channels);
std::string print_channel_messages(const std::vector<comm::ChannelMessage>& messages);

// The content type of a file name by its extension.
std::string_view content_type_for(std::string_view filename);

// Reads the file (checked as an outbound file, at most 100 MiB) and hands it
// to the transport; the error text otherwise.
std::expected<comm::Attachment, std::string> upload_local_file(comm::CommPlugin& transport, std::string_view path,
                                                               const std::vector<std::string>& allowed);

// An outgoing message with a new id and the agent metadata.
comm::CommMessage outgoing_message(std::uint8_t handoff_depth);

ToolResult handle_channel(const KinnCall& call, const std::string& action);

// The mention names of a channel send's `mention` member.
std::vector<std::string> mention_names(const nlohmann::json& input);

struct ResolvedMentions {
    std::vector<std::string> tokens;
    std::vector<std::string> unresolved;
};
ResolvedMentions resolve_mentions(comm::CommPlugin& transport, std::string_view channel_id,
                                  const std::vector<std::string>& names);

}  // namespace orvo::tools::kinn
