#pragma once
// The channel to an app's sidecar: one unary HandleRequest call over gRPC
// (HTTP/2 in clear text) on the sidecar's Unix socket, a new connection per
// call. The bridge and the app's sidecar tools both make their calls here
// and each words its own answer. gRPC itself lives in a module loaded on the
// first call (sidecar_module.h); without it a call fails as UNAVAILABLE,
// "app sidecar support is not installed: ...".
//
//   auto reply = call_handle_request(sock, {.method = "GET", .path = "echo"}, {.cancel = token});
//   if (!reply) log(reply.error().describe());
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "tools/sidecar_tool/sidecar_tool.h"

namespace orvo::server::apps {

// The authority every call names; the socket is dialled directly.
inline constexpr std::string_view kSidecarAuthority = "[::]:50051";
// The largest answer a call reads; a larger one fails the call.
inline constexpr std::size_t kMaxSidecarReplyBytes = 4'194'304;
// How long a sidecar tool waits for its answer.
inline constexpr std::chrono::seconds kSidecarToolDeadline{120};

struct SidecarHttpRequest {
    std::string method;
    std::string path;   // the bridge's without a leading "/", a tool's as it declared it
    std::string query;  // raw, "" when none
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct SidecarHttpResponse {
    std::int32_t status_code = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// A call that did not give an answer: its gRPC status.
struct SidecarCallFailure {
    int code = 0;
    std::string code_name;  // "UNAVAILABLE", "DEADLINE_EXCEEDED", ...
    std::string message;
    std::string details;
    bool timed_out() const { return code_name == "DEADLINE_EXCEEDED"; }
    // "status: <CODE>, message: \"...\", details: [...], metadata: {}"
    std::string describe() const;
};

struct SidecarCallOptions {
    std::optional<std::chrono::milliseconds> deadline;  // none: wait as long as it takes
    core::CancellationToken cancel = core::CancellationToken::none();  // cancels the call in flight
};

std::expected<SidecarHttpResponse, SidecarCallFailure> call_handle_request(const std::filesystem::path& socket_path,
                                                                          const SidecarHttpRequest& request,
                                                                          const SidecarCallOptions& options = {});

// The module file to load instead of the one installed beside the program
// (for programs that are not: tests and benches). Takes effect on the next
// call.
void use_sidecar_module(std::filesystem::path file);

// What an app's sidecar tools call: the request with no headers, 120 s to
// answer ("timed out"), the status passed through as it came.
class ChannelSidecarClient final : public tools::SidecarClient {
public:
    explicit ChannelSidecarClient(std::filesystem::path socket_path,
                                  std::chrono::milliseconds deadline = kSidecarToolDeadline)
        : socket_path_(std::move(socket_path)), deadline_(deadline) {}
    std::expected<tools::SidecarResponse, std::string> sidecar_request(std::string_view method, std::string_view path,
                                                                       std::string_view query,
                                                                       std::string_view body) const override;
    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    std::filesystem::path socket_path_;
    std::chrono::milliseconds deadline_;
};

}  // namespace orvo::server::apps
