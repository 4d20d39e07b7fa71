#pragma once
// Small helpers on raw socket descriptors.
#include <optional>
#include <sys/types.h>

namespace orvo::net {

// Sets FD_CLOEXEC; false when fcntl failed.
bool set_cloexec(int fd);

// The user id owning the other end of a connected socket: SO_PEERCRED for
// Unix sockets; for TCP over loopback, the owner of the peer's socket as the
// kernel's socket table reports it. Nothing when it cannot be told (a remote
// peer, an unknown socket).
std::optional<uid_t> peer_uid(int fd);

}  // namespace orvo::net
