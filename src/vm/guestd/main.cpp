// orvo-guestd [--sessions-dir DIR] [--port DEVICE]
// Serves standard input and output, or the character device DEVICE (the
// guest's virtio-serial port) when given.
// orvo-guestd --relay SOCKET
// On the host: carries one forwarded guest connection (standard input and
// output) to the Unix socket SOCKET and back.
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "vm/guestd/daemon.h"
#include "vm/guestd/relay.h"

int main(int argc, char** argv) {
    orvo::guestd::DaemonOptions options;
    std::string port;
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--relay") == 0) return orvo::guestd::relay(STDIN_FILENO, argv[2]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sessions-dir" && i + 1 < argc) {
            options.sessions_dir = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else {
            std::fprintf(stderr, "usage: orvo-guestd [--sessions-dir DIR] [--port DEVICE] | --relay SOCKET\n");
            return 2;
        }
    }
    if (port.empty()) return orvo::guestd::serve(STDIN_FILENO, STDOUT_FILENO, options);
    int fd = ::open(port.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "orvo-guestd: cannot open %s: %s\n", port.c_str(), std::strerror(errno));
        return 1;
    }
    return orvo::guestd::serve(fd, fd, options);
}
