#include "server/apps/sidecar_channel.h"

#include <grpcpp/grpcpp.h>

#include "proto/apps/v0/ui.grpc.pb.h"

namespace orvo::server::apps {
namespace {

std::string_view code_name(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK: return "OK";
        case grpc::StatusCode::CANCELLED: return "CANCELLED";
        case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
        case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
        case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
        case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
        case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
        case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
        case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
        case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
        case grpc::StatusCode::ABORTED: return "ABORTED";
        case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
        case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
        case grpc::StatusCode::INTERNAL: return "INTERNAL";
        case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
        case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
        case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
        default: return "UNKNOWN";
    }
}

// Printable bytes as they are, others as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string SidecarCallFailure::describe() const {
    std::string details_text = details.empty() ? "[]" : "[" + escaped(details) + "]";
    return "status: " + code_name + ", message: \"" + escaped(message) + "\", details: " + details_text +
           ", metadata: {}";
}

// A channel of its own (no shared subchannel pool), so each call opens one
// new connection to the socket.
std::shared_ptr<grpc::Channel> connect_sidecar_socket(const std::filesystem::path& socket_path) {
    grpc::ChannelArguments args;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, std::string(kSidecarAuthority));
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetMaxReceiveMessageSize(static_cast<int>(kMaxSidecarReplyBytes));
    args.SetMaxSendMessageSize(-1);
    return grpc::CreateCustomChannel("unix:" + socket_path.string(), grpc::InsecureChannelCredentials(), args);
}

std::expected<SidecarHttpResponse, SidecarCallFailure> call_handle_request(const std::filesystem::path& socket_path,
                                                                          const SidecarHttpRequest& request,
                                                                          const SidecarCallOptions& options) {
    ::apps::v0::HttpRequest message;
    message.set_method(request.method);
    message.set_path(request.path);
    message.set_query(request.query);
    for (const auto& [name, value] : request.headers) (*message.mutable_headers())[name] = value;
    message.set_body(request.body);

    auto stub = ::apps::v0::UIService::NewStub(connect_sidecar_socket(socket_path));
    grpc::ClientContext context;
    if (options.deadline) context.set_deadline(std::chrono::system_clock::now() + *options.deadline);
    ::apps::v0::HttpResponse reply;
    grpc::Status status;
    {
        // Held for the call: a cancel while it runs ends it at once.
        auto cancel = options.cancel.on_cancel([&context] { context.TryCancel(); });
        status = stub->HandleRequest(&context, message, &reply);
    }
    if (!status.ok()) {
        return std::unexpected(SidecarCallFailure{.code = static_cast<int>(status.error_code()),
                                                  .code_name = std::string(code_name(status.error_code())),
                                                  .message = status.error_message(),
                                                  .details = status.error_details()});
    }
    SidecarHttpResponse out;
    out.status_code = reply.status_code();
    for (const auto& [name, value] : reply.headers()) out.headers.emplace(name, value);
    out.body = std::move(*reply.mutable_body());
    return out;
}

std::expected<tools::SidecarResponse, std::string> ChannelSidecarClient::sidecar_request(std::string_view method,
                                                                                         std::string_view path,
                                                                                         std::string_view query,
                                                                                         std::string_view body) const {
    SidecarHttpRequest request{.method = std::string(method),
                               .path = std::string(path),
                               .query = std::string(query),
                               .headers = {},
                               .body = std::string(body)};
    auto reply = call_handle_request(socket_path_, request, {.deadline = deadline_});
    if (!reply) {
        if (reply.error().timed_out()) return std::unexpected(std::string("timed out"));
        return std::unexpected("gRPC call failed: " + reply.error().describe());
    }
    return tools::SidecarResponse{.status = reply->status_code, .body = std::move(reply->body)};
}

}  // namespace orvo::server::apps
