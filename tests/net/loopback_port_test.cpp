// A port picked for a child to listen on lies below the kernel's ephemeral
// range (where outgoing connections cannot take it first) and can be
// listened on; many picks in a row are not all the same port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "net/socket_util.h"

namespace orvo::net {
namespace {

bool can_listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

TEST(LoopbackPort, LiesBelowTheEphemeralRangeAndCanBeListenedOn) {
    unsigned low = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        auto port = pick_loopback_port();
        ASSERT_TRUE(port) << port.error();
        ASSERT_NE(*port, 0);
        if (low > 11'000) {
            EXPECT_GE(*port, 10'000);
            EXPECT_LT(*port, low);
        }
        EXPECT_TRUE(can_listen(*port)) << *port;
        seen.insert(*port);
    }
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace orvo::net
