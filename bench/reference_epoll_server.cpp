// The floor under any HTTP server on this machine: THREADS threads, each
// with its own listening socket on the same port (SO_REUSEPORT) and its own
// epoll set, answering every request with the same JSON body as our
// GET /health. No parser beyond finding the end of the headers, no
// allocation per request, no locks. bench/http_load.sh and
// bench/startup_time.py put it beside the program.
//
//   reference_epoll_server PORT [THREADS]     (default 4 threads)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kBody[] = R"({"status":"ok","version":"0.0.0"})";

std::string response() {
    std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(sizeof kBody - 1);
    r += "\r\n\r\n";
    r += kBody;
    return r;
}

int listen_on(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
        std::perror("reference_epoll_server: listen");
        std::exit(1);
    }
    return fd;
}

// One thread's loop. Each connection keeps only the tail of a request that
// has not ended yet (a request split over two reads).
void serve(int port) {
    const std::string answer = response();
    int listener = listen_on(port);
    int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::unordered_map<int, std::string> pending;
    std::vector<epoll_event> events(256);
    char buf[16384];
    std::string out;
    for (;;) {
        int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0) break;
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                pending.erase(fd);
                ::close(fd);
                continue;
            }
            // Count the requests that ended in this read (pipelined ones too).
            auto& tail = pending[fd];
            tail.append(buf, static_cast<std::size_t>(got));
            int answers = 0;
            std::size_t from = 0;
            for (;;) {
                auto end = tail.find("\r\n\r\n", from);
                if (end == std::string::npos) break;
                ++answers;
                from = end + 4;
            }
            tail.erase(0, from);
            out.clear();
            for (int k = 0; k < answers; ++k) out += answer;
            if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
                pending.erase(fd);
                ::close(fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: reference_epoll_server PORT [THREADS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(serve, port);
    for (auto& t : pool) t.join();
}
