/*
 * Makes a HandleRequest call to an app's sidecar through a separately loaded module, reached by a
 * table of C functions. call_handle_request gets the table from sidecar_module, lends the
 * request's strings as byte views and runs the call on the calling thread, while the module fills
 * an Outcome through callbacks. ChannelSidecarClient lies on top and turns the result into a
 * tool's answer or error text. What calls share is the module slot, guarded by its mutex.
 */
#include "server/apps/sidecar_channel.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/program_module.h"
#include "server/apps/sidecar_module.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;

// The index of UNAVAILABLE in code_name's table, used when the module itself cannot be loaded.
constexpr int kUnavailable = 14;

// gRPC's status code names, by number.
std::string_view code_name(int code) {
    // The order is the numbering: 4 gives DEADLINE_EXCEEDED, the name timed_out compares with, and
    // a number outside 0 to 16, such as -1 or 17, gives UNKNOWN.
    static constexpr std::string_view names[] = {
        "OK",        "CANCELLED",          "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
        "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
        "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
    return code >= 0 && code < static_cast<int>(std::size(names)) ? names[code] : "UNKNOWN";
}

// A view without a copy: the text must outlive its use by the module.
SidecarBytes bytes_of(std::string_view s) { return {s.data(), s.size()}; }
// Copies, since the module's bytes do not outlast the callback. Null data is replaced by "", as a
// string must not be built from a null pointer.
std::string text_of(SidecarBytes b) { return std::string(b.data ? b.data : "", b.size); }

// What the module's sink collects.
struct Outcome {
    SidecarHttpResponse reply;
    // When set, it decides the result and the reply is ignored.
    std::optional<SidecarCallFailure> failure;
};

void on_header(void* context, SidecarBytes name, SidecarBytes value) {
    // emplace keeps the first value when a name comes twice.
    static_cast<Outcome*>(context)->reply.headers.emplace(text_of(name), text_of(value));
}
void on_reply(void* context, std::int32_t status_code, SidecarBytes body) {
    auto& out = static_cast<Outcome*>(context)->reply;
    out.status_code = status_code;
    out.body = text_of(body);
}
void on_failure(void* context, int code, SidecarBytes message, SidecarBytes details) {
    static_cast<Outcome*>(context)->failure = SidecarCallFailure{.code = code,
                                                                 .code_name = std::string(code_name(code)),
                                                                 .message = text_of(message),
                                                                 .details = text_of(details)};
}

// One per process, read and changed under its mutex.
struct ModuleSlot {
    std::mutex mutex;
    std::optional<fs::path> file;     // set by use_sidecar_module
    const SidecarModule* loaded = nullptr;
};

ModuleSlot& module_slot() {
    static ModuleSlot slot;
    return slot;
}

// The module's table, loaded on the first call. A failed load is tried
// again on the next call; a loaded module stays for the process's life.
std::expected<const SidecarModule*, std::string> sidecar_module() {
    auto& slot = module_slot();
    // Held through the load as well, so that when two first calls meet, one loads the module and
    // the other waits for it.
    std::lock_guard lock(slot.mutex);
    if (slot.loaded) return slot.loaded;
    // A file set by use_sidecar_module goes before the one beside the program.
    auto path = slot.file ? slot.file : platform::program_module_path(kSidecarModuleFile);
    if (!path) return std::unexpected(std::string(kSidecarModuleFile) + " not found beside the program");
    auto module = platform::program_module_table<SidecarModule>(path->string(), kSidecarModuleEntry, kSidecarModuleAbi);
    if (!module) return std::unexpected(module.error().message());
    // Reached on success alone, which is what lets a failed load be tried again.
    slot.loaded = *module;
    return *module;
}

// Printable bytes as they are, others as \xNN.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes above 0x7f positive, so that c >> 4 stays within the hex
    // digits: a newline becomes \x0a and the byte 0xc3 becomes \xc3.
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

void use_sidecar_module(std::filesystem::path file) {
    auto& slot = module_slot();
    std::lock_guard lock(slot.mutex);
    // A call already running goes on with the table pointer it took; the new file counts from the
    // next lookup.
    slot.file = std::move(file);
    slot.loaded = nullptr;  // the one loaded before stays mapped, unused
}

std::string SidecarCallFailure::describe() const {
    std::string details_text = details.empty() ? "[]" : "[" + escaped(details) + "]";
    return "status: " + code_name + ", message: \"" + escaped(message) + "\", details: " + details_text +
           ", metadata: {}";
}

std::expected<SidecarHttpResponse, SidecarCallFailure> call_handle_request(const std::filesystem::path& socket_path,
                                                                          const SidecarHttpRequest& request,
                                                                          const SidecarCallOptions& options) {
    auto module = sidecar_module();
    // A module that does not load is worded as a gRPC failure, so callers have one kind of error
    // to handle.
    if (!module) {
        return std::unexpected(SidecarCallFailure{.code = kUnavailable,
                                                  .code_name = "UNAVAILABLE",
                                                  .message = "app sidecar support is not installed: " + module.error(),
                                                  .details = {}});
    }
    std::vector<SidecarHeader> headers;
    headers.reserve(request.headers.size());
    // These views point into the request's map, which must stay unchanged until call_run returns.
    for (const auto& [name, value] : request.headers) headers.push_back({bytes_of(name), bytes_of(value)});
    // A named local, so that the pointer from c_str() stays valid during the call.
    const std::string socket = socket_path.string();
    // The deadline crosses as milliseconds: 120 s becomes 120000, none becomes -1, and a negative
    // one is raised to 0 so that it is not taken for none.
    const SidecarCallRequest call{
        .socket_path = socket.c_str(),
        .authority = bytes_of(kSidecarAuthority),
        .max_reply_bytes = kMaxSidecarReplyBytes,
        .deadline_ms = options.deadline ? std::max<std::int64_t>(options.deadline->count(), 0) : -1,
        .method = bytes_of(request.method),
        .path = bytes_of(request.path),
        .query = bytes_of(request.query),
        .headers = headers.data(),
        .header_count = headers.size(),
        .body = bytes_of(request.body),
    };
    Outcome outcome;
    const SidecarCallSink sink{.context = &outcome, .header = on_header, .reply = on_reply, .failure = on_failure};
    // Declared outside the block below, so that the cancel registration is dropped before
    // call_free runs.
    std::unique_ptr<SidecarCall, void (*)(SidecarCall*)> handle((*module)->call_new(), (*module)->call_free);
    {
        // Held for the call: a cancel while it runs ends it at once.
        auto cancel = options.cancel.on_cancel([&] { (*module)->call_cancel(handle.get()); });
        (*module)->call_run(handle.get(), &call, &sink);
    }
    // Failure here means the call gave no answer; a sidecar that answers with status 500 has still
    // replied and comes back as a response.
    if (outcome.failure) return std::unexpected(std::move(*outcome.failure));
    return std::move(outcome.reply);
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
        // A timeout gets its own short wording, without the status text other failures carry.
        if (reply.error().timed_out()) return std::unexpected(std::string("timed out"));
        return std::unexpected("gRPC call failed: " + reply.error().describe());
    }
    // The status is not judged here, and the reply's headers are left out.
    return tools::SidecarResponse{.status = reply->status_code, .body = std::move(reply->body)};
}

}  // namespace orvo::server::apps
