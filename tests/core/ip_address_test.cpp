#include "core/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace orvo::core {
namespace {

sockaddr_storage address(const char* ip, std::uint16_t port) {
    sockaddr_storage ss{};
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, ip, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, ip, &in6->sin6_addr), 1) << ip;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
    }
    return ss;
}

const sockaddr* sa(const sockaddr_storage& ss) { return reinterpret_cast<const sockaddr*>(&ss); }

TEST(IpAddress, SocketAddressesAreTestedLikeTheirText) {
    for (const char* ip : {"127.0.0.1", "10.0.0.1", "169.254.169.254", "0.0.0.0", "::1", "::", "fe80::1", "fd00::1",
                           "::ffff:127.0.0.1", "8.8.8.8", "2001:db8::1", "::ffff:8.8.8.8"}) {
        const auto ss = address(ip, 80);
        EXPECT_EQ(is_public_socket_address(sa(ss)), is_public_address(ip)) << ip;
        EXPECT_EQ(is_public_address(socket_address_text(sa(ss))), is_public_address(ip)) << ip;
    }
    sockaddr_storage unix_family{};
    unix_family.ss_family = AF_UNIX;
    EXPECT_FALSE(is_public_socket_address(sa(unix_family)));
}

TEST(IpAddress, OwnListenersMatchTheirAddressOrAnyAddress) {
    const auto loopback = address("127.0.0.1", 40001);
    const auto any6 = address("::", 40002);
    register_own_listener(sa(loopback));
    register_own_listener(sa(any6));
    struct Case {
        const char* ip;
        std::uint16_t port;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1", 40001, true},         {"::ffff:127.0.0.1", 40001, true}, {"0.0.0.0", 40001, true},
        {"::", 40001, true},                {"127.0.0.2", 40001, false},       {"::1", 40001, false},
        {"127.0.0.1", 40003, false},        {"10.1.2.3", 40002, true},         {"::1", 40002, true},
        {"10.1.2.3", 40001, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_listener(sa(address(c.ip, c.port))), c.own) << c.ip << ":" << c.port;
    unregister_own_listener(sa(loopback));
    unregister_own_listener(sa(any6));
    EXPECT_FALSE(is_own_listener(sa(loopback)));
    EXPECT_FALSE(is_own_listener(sa(address("10.1.2.3", 40002))));
}

}  // namespace
}  // namespace orvo::core
