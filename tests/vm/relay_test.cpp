// The relay of a forwarded guest connection to the proxy's Unix socket:
// bytes go both ways, each direction's end is passed on, and a socket that
// is not there is a failure.
#include "vm/guestd/relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace orvo::guestd {
namespace {

std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
}

int listen_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

TEST(Relay, CarriesBothWaysUntilBothEnd) {
    test::TempDir dir;
    const std::string path = (dir.path() / "proxy.sock").string();
    const int listener = listen_unix(path);
    // The far side answers once the guest's side has finished sending.
    std::thread far([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const std::string got = read_to_end(c);
        const std::string answer = "got:" + got;
        EXPECT_EQ(::write(c, answer.data(), answer.size()), ssize_t(answer.size()));
        ::close(c);
    });
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto relayed = std::async(std::launch::async, [&] { return relay(pair[1], path.c_str()); });
    const std::string request(100000, 'r');  // more than one read of the relay
    ASSERT_EQ(::write(pair[0], request.data(), request.size()), ssize_t(request.size()));
    ::shutdown(pair[0], SHUT_WR);
    EXPECT_EQ(read_to_end(pair[0]), "got:" + request);
    EXPECT_EQ(relayed.get(), 0);
    far.join();
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(listener);
}

TEST(Relay, NoSocketIsAFailure) {
    test::TempDir dir;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(relay(pair[1], (dir.path() / "none.sock").c_str()), 1);
    EXPECT_EQ(relay(pair[1], std::string(200, 'x').c_str()), 1);  // longer than a socket path can be
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace orvo::guestd
