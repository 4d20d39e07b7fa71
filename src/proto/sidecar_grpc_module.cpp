// The gRPC side of the app sidecar channel, loaded by the program on the
// first call (server/apps/sidecar_module.h). Each call opens its own Unix
// socket connection and builds a channel straight on it: no resolver, no
// subchannel pool, no connectivity watch; the channel and the connection
// end with the call.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

#include "proto/apps/v0/ui.grpc.pb.h"
#include "server/apps/sidecar_module.h"

namespace {

using orvo::server::apps::SidecarBytes;
using orvo::server::apps::SidecarCallRequest;
using orvo::server::apps::SidecarCallSink;

std::string text_of(SidecarBytes b) { return std::string(b.data ? b.data : "", b.size); }
SidecarBytes bytes_of(const std::string& s) { return {s.data(), s.size()}; }

// A connected, non-blocking stream socket to `path`, or the errno text of
// the step that failed.
int connect_unix(const char* path, int deadline_ms, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    if (len >= sizeof(addr.sun_path)) {
        error = "socket path too long";
        return -1;
    }
    std::memcpy(addr.sun_path, path, len + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        int ready;
        do ready = ::poll(&p, 1, deadline_ms);
        while (ready < 0 && errno == EINTR);
        int so_error = 0;
        socklen_t so_len = sizeof(so_error);
        if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) == 0) {
            rc = so_error == 0 ? 0 : -1;
            errno = so_error;
        } else {
            errno = ready == 0 ? ETIMEDOUT : errno;
            rc = -1;
        }
    }
    if (rc != 0) {
        error = std::string("connect to ") + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct orvo::server::apps::SidecarCall {
    grpc::ClientContext context;
};

namespace {

orvo::server::apps::SidecarCall* call_new() { return new orvo::server::apps::SidecarCall(); }
void call_free(orvo::server::apps::SidecarCall* call) { delete call; }
void call_cancel(orvo::server::apps::SidecarCall* call) { call->context.TryCancel(); }

void call_run(orvo::server::apps::SidecarCall* call, const SidecarCallRequest* request, const SidecarCallSink* sink) {
    auto fail = [sink](grpc::StatusCode code, const std::string& message, const std::string& details) {
        sink->failure(sink->context, static_cast<int>(code), bytes_of(message), bytes_of(details));
    };
    ::apps::v0::HttpRequest message;
    message.set_method(text_of(request->method));
    message.set_path(text_of(request->path));
    message.set_query(text_of(request->query));
    for (std::size_t i = 0; i < request->header_count; ++i) {
        (*message.mutable_headers())[text_of(request->headers[i].name)] = text_of(request->headers[i].value);
    }
    message.set_body(text_of(request->body));

    if (request->deadline_ms >= 0) {
        call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(request->deadline_ms));
    }
    std::string error;
    const int connect_wait = request->deadline_ms >= 0 && request->deadline_ms < 10'000
                                 ? static_cast<int>(request->deadline_ms)
                                 : 10'000;
    int fd = connect_unix(request->socket_path, connect_wait, error);
    if (fd < 0) return fail(grpc::StatusCode::UNAVAILABLE, error, "");

    grpc::ChannelArguments args;
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, text_of(request->authority));
    args.SetMaxReceiveMessageSize(static_cast<int>(request->max_reply_bytes));
    args.SetMaxSendMessageSize(-1);
    // A call is never retried, and a channel that lives for one call is not
    // worth a node in the channel registry.
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetInt(GRPC_ARG_ENABLE_CHANNELZ, 0);
    // The channel owns the descriptor from here on.
    auto channel = grpc::CreateCustomInsecureChannelFromFd(text_of(request->authority), fd, args);
    auto stub = ::apps::v0::UIService::NewStub(channel);
    ::apps::v0::HttpResponse reply;
    grpc::Status status = stub->HandleRequest(&call->context, message, &reply);
    if (!status.ok()) return fail(status.error_code(), status.error_message(), status.error_details());
    for (const auto& [name, value] : reply.headers()) sink->header(sink->context, bytes_of(name), bytes_of(value));
    sink->reply(sink->context, reply.status_code(), bytes_of(reply.body()));
}

constexpr orvo::server::apps::SidecarModule kModule{
    .call_new = call_new, .call_run = call_run, .call_cancel = call_cancel, .call_free = call_free};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvo::server::apps::SidecarModule* orvo_sidecar_module_open(
    int abi) {
    return abi == orvo::server::apps::kSidecarModuleAbi ? &kModule : nullptr;
}
