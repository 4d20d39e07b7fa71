#pragma once
// Background shell sessions: a bash child with its three streams piped, a
// record that names it ("bg-" and 8 hex digits), and one supervising thread
// that reads its output, feeds its input and notices its end.
//
// Memory is bounded: each stream keeps the bytes not yet polled in a 1 MiB
// ring, and the combined log (both streams decoded as UTF-8, a character
// split between two reads kept whole) keeps its last 1 MiB; at most 50
// finished sessions are kept, the oldest going first. Every child runs in
// its own process group, and a kill, the registry's shutdown or its
// destruction sends SIGKILL to the whole group.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "tools/os/os_error.h"
#include "tools/os/shell_command.h"

namespace orvo::tools::os {

inline constexpr std::size_t kSessionRingBytes = 1u << 20;
inline constexpr std::size_t kFinishedSessionsKept = 50;
inline constexpr std::size_t kStdinChunksPending = 32;

struct NewOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::uint64_t stdout_dropped = 0;  // bytes the ring let go since the last take
    std::uint64_t stderr_dropped = 0;
};

class BackgroundProcess {
public:
    struct State;
    explicit BackgroundProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

    const std::string& id() const;
    const std::string& command() const;
    std::uint32_t pid() const;
    bool exited() const;
    std::optional<int> exit_code() const;

    // The combined log (the last 1 MiB of it); polling leaves it unchanged.
    std::string output() const;
    // Bytes of the log that the ring let go.
    std::uint64_t output_dropped() const;
    // The bytes of each stream since the last take; both buffers end empty.
    NewOutput take_new_output();

private:
    std::shared_ptr<State> state_;
};

class ProcessRegistry {
public:
    ProcessRegistry();
    ~ProcessRegistry();  // kills every running session
    ProcessRegistry(const ProcessRegistry&) = delete;
    ProcessRegistry& operator=(const ProcessRegistry&) = delete;

    struct Started {
        std::string id;
        std::uint32_t pid = 0;
    };
    // "failed to spawn: {}" with the system's text when the child cannot
    // start (Failed; Closed once the registry is shut down).
    std::expected<Started, OsError> spawn_background(std::string_view command, const std::optional<std::string>& cwd,
                                                     const EnvPairs& extra_env);

    // Running first, then finished.
    std::optional<BackgroundProcess> get(std::string_view id) const;
    std::vector<BackgroundProcess> list_running() const;
    std::vector<BackgroundProcess> list_finished() const;  // oldest first

    // "session not found: {}" (NotFound), "write error: cancelled" or
    // "write error: channel closed" (Closed). Waits while 32 chunks are pending (not holding any
    // registry lock), until there is room, the session ends or `cancel`
    // fires.
    std::expected<void, OsError> write_stdin(std::string_view id, std::string bytes,
                                             const core::CancellationToken* cancel = nullptr);
    // "session not found: {}" (NotFound) for an id not running. The session leaves the
    // registry at once; its group gets SIGKILL.
    std::expected<void, OsError> kill(std::string_view id);

    // Kills every running session and waits (at most `limit`) until their
    // children are reaped; new sessions are refused afterwards. Gives the
    // number of sessions killed.
    std::size_t shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Shuts down every registry that exists (the server's shutdown sequence).
std::size_t kill_all_background_sessions();

}  // namespace orvo::tools::os
