#pragma once
// The boundary between the program and its gRPC module (orvo-sidecar-grpc.so),
// which holds the sidecar channel and the generated messages, so that gRPC
// and Protocol Buffers are mapped only once an app's sidecar is called.
//
// A small table of C functions over plain structs: the module is opened with
// dlopen on the first call and never unloaded. kSidecarModuleAbi guards
// against a module of another build.
#include <cstddef>
#include <cstdint>

namespace orvo::server::apps {

inline constexpr int kSidecarModuleAbi = 1;
inline constexpr const char* kSidecarModuleEntry = "orvo_sidecar_module_open";
inline constexpr const char* kSidecarModuleFile = "orvo-sidecar-grpc.so";

extern "C" {

struct SidecarBytes {
    const char* data;
    std::size_t size;
};

struct SidecarHeader {
    SidecarBytes name;
    SidecarBytes value;
};

struct SidecarCallRequest {
    const char* socket_path;  // NUL-terminated
    SidecarBytes authority;
    std::size_t max_reply_bytes;
    std::int64_t deadline_ms;  // < 0: none
    SidecarBytes method;
    SidecarBytes path;
    SidecarBytes query;
    const SidecarHeader* headers;
    std::size_t header_count;
    SidecarBytes body;
};

// Where a call leaves its outcome: either `reply` once, with every header
// before it, or `failure` once. The bytes live only during the callback.
struct SidecarCallSink {
    void* context;
    void (*header)(void* context, SidecarBytes name, SidecarBytes value);
    void (*reply)(void* context, std::int32_t status_code, SidecarBytes body);
    void (*failure)(void* context, int code, SidecarBytes message, SidecarBytes details);
};

struct SidecarCall;  // one call's state, the module's own

struct SidecarModule {
    SidecarCall* (*call_new)();
    // Runs the call on the calling thread until it ends.
    void (*call_run)(SidecarCall* call, const SidecarCallRequest* request, const SidecarCallSink* sink);
    // From any thread, before or while it runs: the call ends as CANCELLED.
    void (*call_cancel)(SidecarCall* call);
    void (*call_free)(SidecarCall* call);
};

// The entry point: the module's table, or null for another ABI.
using SidecarModuleOpen = const SidecarModule* (*)(int abi);

}  // extern "C"

}  // namespace orvo::server::apps
