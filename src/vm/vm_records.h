#pragma once
// The records the VM tool, its manager, the guest client and the back ends
// share: the VM state, the error set with its display texts, one guest
// notification and one guest session.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::vm {

// The VM's state; `Failed` carries why.
struct VmState {
    enum class Kind : std::uint8_t { Stopped, Starting, Running, Stopping, Failed };
    Kind kind = Kind::Stopped;
    std::string failure;  // only for Failed

    static VmState failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    bool operator==(const VmState&) const = default;
};

// "Stopped", "Running", ... and Failed("<text, escaped as a debug string>").
std::string debug_text(const VmState& state);

struct VmError {
    enum class Kind : std::uint8_t {
        NotRunning,
        AlreadyRunning,
        BootTimeout,
        GuestNotConnected,
        RpcTimeout,
        RpcError,
        ProtocolError,
        MessageTooLarge,
        ProcessNotFound,
        FileTransfer,
        FileNotFound,
        PlatformNotSupported,
        HelperCompilation,
        ImageNotFound,
        Io,
        Json,
    };
    Kind kind;
    std::string text;          // the member's text payload (request name for RpcTimeout)
    std::uint64_t number = 0;  // seconds, or the size of MessageTooLarge
    std::uint64_t limit = 0;   // the maximum of MessageTooLarge

    static VmError of(Kind k, std::string text = {}) { return {k, std::move(text)}; }
    static VmError rpc_timeout(std::string request, std::uint64_t secs) {
        return {Kind::RpcTimeout, std::move(request), secs};
    }
    static VmError too_large(std::uint64_t size, std::uint64_t max) { return {Kind::MessageTooLarge, {}, size, max}; }
    static VmError boot_timeout(std::uint64_t secs) { return {Kind::BootTimeout, {}, secs}; }

    // The one display text of each member ("guest daemon not connected", ...).
    std::string display() const;
    bool operator==(const VmError&) const = default;
};

// One notification of the guest daemon.
struct VmEvent {
    std::string method;  // stdout, stderr, exit, error, ready, networkStatus; others ignored
    std::string process_id;
    std::optional<std::string> data;
    std::optional<std::string> exit_text;
    std::optional<std::string> error;
    std::optional<std::string> status;
    std::optional<std::int32_t> code;
    std::optional<std::uint64_t> oom;
};

struct SessionStatus {
    enum class Kind : std::uint8_t { Created, Started, Exited, ExitedWithText, Errored };
    Kind kind = Kind::Created;
    std::int32_t code = 0;
    std::string text;  // exit text or error message

    bool live() const { return kind == Kind::Created || kind == Kind::Started; }
};

struct VmSession {
    std::string id;    // a v4 UUID, hyphenated lower case
    std::string name;  // "vm-exec" for exec runs
    std::string dir;   // "/sessions/<id>"
    std::vector<std::string> allowed_domains;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> process_id;
    std::optional<std::int32_t> exit_code;
    SessionStatus status;
};

inline constexpr std::string_view kSessionsRoot = "/sessions";
inline constexpr std::string_view kSessionNameExec = "vm-exec";

}  // namespace orvo::vm
