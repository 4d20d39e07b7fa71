#pragma once
// The byte relay QEMU starts for each guest connection to the forwarded
// proxy address: the connection arrives as a socket on standard input and
// output, and is carried to and from the proxy's Unix socket.

namespace orvo::guestd {

// Copies both ways between `conn` (read from and written to) and a new
// connection to the Unix socket at `socket_path` until both directions
// have ended. 0 on a clean end, 1 when the socket cannot be reached.
int relay(int conn, const char* socket_path);

}  // namespace orvo::guestd
