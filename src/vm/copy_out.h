#pragma once
// The host side of copy_out: reading the guest's "files" reply, its lenient
// base64, and writing each file below the destination folder only, never
// through a link and never over a file that is there.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::vm {

struct FilePayload {
    std::string path;
    std::string content_base64;
    std::uint64_t size_bytes = 0;
};

// The "files" member of a copyOut result: absent is no files; otherwise an
// array of payloads, each an object with the three members (others
// ignored) or an array of the three in order. The error is the reader's
// text ("missing field `path`", "invalid type: null, expected a sequence").
std::expected<std::vector<FilePayload>, std::string> read_copy_out_files(const nlohmann::json& result);

// Standard base64 with "=" padding; spaces, carriage returns and line
// feeds are ignored, anything else outside the alphabet is invalid.
std::expected<std::string, std::string> decode_payload_base64(std::string_view text);

// Where a payload lands below the destination: its path without the
// leading "/", when it lies at or under one of the requested source paths
// and has no NUL, no "." or ".." component. The error is the reason.
std::expected<std::string, std::string> payload_relative_path(std::string_view payload_path,
                                                              const std::vector<std::string>& src_paths);

// Creates `relative` (a relative path of plain components) below the open
// folder `dest_fd` with its missing parent folders, resolving every step
// beneath that folder without following links, and fails when the file is
// there already.
std::expected<void, std::string> write_beneath(int dest_fd, std::string_view relative, std::string_view bytes);

}  // namespace orvo::vm
