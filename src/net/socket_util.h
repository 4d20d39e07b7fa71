#pragma once
// Small helpers on raw socket descriptors.
#include <sys/types.h>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvo::net {

// Sets FD_CLOEXEC; false when fcntl failed.
bool set_cloexec(int fd);

// The user id owning the other end of a connected socket: SO_PEERCRED for
// Unix sockets; for TCP over loopback, the owner of the peer's socket as the
// kernel's socket table reports it. Nothing when it cannot be told (a remote
// peer, an unknown socket).
std::optional<uid_t> peer_uid(int fd);

// A port of 127.0.0.1 that was free a moment ago (bound and listened on,
// then closed), for a child that will listen on it. It is drawn below the
// kernel's ephemeral range where there is room, since outgoing connections
// and binds to port 0 take ports from that range and could take this one
// before the child binds it; otherwise it is the kernel's pick.
std::expected<std::uint16_t, std::string> pick_loopback_port();

}  // namespace orvo::net
