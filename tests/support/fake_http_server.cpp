/*
 * Serves scripted HTTP/1.1 over real sockets: one thread accepts connections and starts a worker
 * for each, which loops over read request, record it, choose a response, write it piece by piece.
 * The response builders turn a body into the pieces that the worker later sends. A single mutex
 * guards the script, the request log, the list of open sockets and the stop flag. Its condition
 * variable serves both tests waiting for requests and workers sitting out a scripted delay, so
 * shutdown can cut such a delay short.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace orvo::test {

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string hex(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads from `fd` into `buf` until it holds `n` bytes; false at the end.
bool fill(int fd, std::string& buf, std::size_t n) {
    char tmp[16384];
    while (buf.size() < n) {
        ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        buf.append(tmp, static_cast<std::size_t>(r));
    }
    return true;
}

bool fill_until(int fd, std::string& buf, std::string_view marker, std::size_t& pos) {
    char tmp[16384];
    for (;;) {
        // The buffer is searched before any read, since an earlier read may already have brought
        // the marker in. Searching the whole buffer again after each read also finds a marker
        // split across two reads. On success pos is the marker's first byte, and bytes beyond the
        // marker stay in buf for the caller.
        pos = buf.find(marker);
        if (pos != std::string::npos) return true;
        ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        buf.append(tmp, static_cast<std::size_t>(r));
    }
}

}  // namespace

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
    ScriptedResponse r;
    r.status = status;
    r.headers.set("Content-Type", content_type);
    r.chunks.push_back({std::move(body), {}});
    return r;
}

ScriptedResponse ScriptedResponse::every_byte(std::string body, std::string content_type) {
    ScriptedResponse r;
    r.headers.set("Content-Type", content_type);
    r.framing = Framing::Chunked;
    for (char c : body) r.chunks.push_back({std::string(1, c), {}});
    return r;
}

// Offsets may come unsorted, repeated or past the end. For "abcdef" with {4, 2, 2, 9} the sorted
// cuts 2, 2, 4, 9 give "ab", nothing for the repeat, "cd", and "ef" once 9 is clamped to 6. No
// tail is left then; with {2} alone the tail "cdef" is added after the loop.
ScriptedResponse ScriptedResponse::split_at(std::string body, std::vector<std::size_t> offsets,
                                            std::string content_type) {
    ScriptedResponse r;
    r.headers.set("Content-Type", content_type);
    r.framing = Framing::Chunked;
    std::sort(offsets.begin(), offsets.end());
    std::size_t start = 0;
    for (auto off : offsets) {
        off = std::min(off, body.size());
        if (off > start) r.chunks.push_back({body.substr(start, off - start), {}});
        start = std::max(start, off);
    }
    if (start < body.size()) r.chunks.push_back({body.substr(start), {}});
    return r;
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(std::string("127.0.0.1")) {}

FakeHttpServer::FakeHttpServer(const std::string& ipv4_address) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The destructor does not run when a constructor throws, so each failing path from here closes
    // the socket itself.
    if (::inet_pton(AF_INET, ipv4_address.c_str(), &addr.sin_addr) != 1) {
        ::close(listen_fd_);
        throw std::runtime_error("bad listen address");
    }
    // Port 0 lets the kernel pick a free port; getsockname reads the choice back into port_ below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    {
        // The flag and the shutdowns share the lock under which accept_loop registers a socket. A
        // new connection is therefore either in the list and shut down here, or sees the flag and
        // is closed at once.
        std::lock_guard lk(mu_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is the only thread that adds workers, so it must be gone before the vector is
    // walked.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
}

std::string FakeHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeHttpServer::enqueue(ScriptedResponse r) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(r));
}

void FakeHttpServer::set_handler(Handler h) {
    std::lock_guard lk(mu_);
    handler_ = std::move(h);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

int FakeHttpServer::connections() const {
    std::lock_guard lk(mu_);
    return connections_;
}

bool FakeHttpServer::pause(std::chrono::milliseconds d) {
    // A zero delay still checks the flag, so a worker without scripted delays also stops early.
    if (d.count() <= 0) {
        std::lock_guard lk(mu_);
        return !stopping_;
    }
    std::unique_lock lk(mu_);
    // wait_for returns the predicate's value: true means the server is stopping, false that the
    // full delay passed. The result is negated to match.
    return !cv_.wait_for(lk, d, [&] { return stopping_; });
}

void FakeHttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        // With Nagle's algorithm on, small pieces could be held back and merged while earlier data
        // is unacknowledged, blurring the scripted splits.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lk(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        int connection = ++connections_;
        workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void FakeHttpServer::serve(int fd, int connection) {
    // Lives as long as the connection, because a read can bring in the start of the next request
    // along with the current one.
    std::string buf;
    bool keep = true;
    while (keep) {
        std::size_t end = 0;
        if (!fill_until(fd, buf, "\r\n\r\n", end)) break;
        RecordedRequest req;
        req.connection = connection;
        std::string_view head(buf.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view start_line = head.substr(0, line_end);
        auto sp1 = start_line.find(' ');
        auto sp2 = start_line.rfind(' ');
        req.method = std::string(start_line.substr(0, sp1));
        req.target = std::string(start_line.substr(sp1 + 1, sp2 - sp1 - 1));
        bool http10 = start_line.ends_with("HTTP/1.0");
        // The head excludes the blank line and the line break before it, so a request without
        // header fields has no break at all and the loop is skipped. For the same reason the last
        // field runs to the end of the head.
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto e = head.find("\r\n", pos);
            if (e == std::string_view::npos) e = head.size();
            auto line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) req.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
            pos = e + 2;
        }
        // The string views above point into buf and are invalid from here on; what is needed later
        // has been copied into req. The 4 covers the CRLF CRLF marker.
        buf.erase(0, end + 4);

        // A client that sent this header may hold its body back until the interim reply arrives.
        if (net::iequals(req.headers.value_or("Expect"), "100-continue")) {
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (auto cl = req.headers.get("Content-Length")) {
            std::size_t n = std::stoul(std::string(*cl));
            if (!fill(fd, buf, n)) break;
            req.body = buf.substr(0, n);
            buf.erase(0, n);
        } else if (net::iequals(req.headers.value_or("Transfer-Encoding"), "chunked")) {
            bool ok = true;
            for (;;) {
                std::size_t e = 0;
                if (!fill_until(fd, buf, "\r\n", e)) {
                    ok = false;
                    break;
                }
                std::size_t n = std::stoul(buf.substr(0, e), nullptr, 16);
                buf.erase(0, e + 2);
                // The extra 2 bytes are the CRLF after the chunk data. For
                // "5\r\nhello\r\n0\r\n\r\n" the first pass takes 5 bytes plus CRLF; the second
                // reads size 0, consumes the closing CRLF and leaves the loop.
                if (!fill(fd, buf, n + 2)) {
                    ok = false;
                    break;
                }
                req.body += buf.substr(0, n);
                buf.erase(0, n + 2);
                if (n == 0) break;  // no trailers from our clients
            }
            if (!ok) break;
        }
        // A persistent connection goes round the loop again for its next request; HTTP/1.0 or
        // "Connection: close" gets just this one response.
        keep = !http10 && !net::iequals(req.headers.value_or("Connection"), "close");

        ScriptedResponse resp;
        {
            std::unique_lock lk(mu_);
            requests_.push_back(req);
            cv_.notify_all();  // a waiter learns of the request before a slow handler answers it
            // The queue is shared by all connections, so responses go out in the order in which
            // requests were completely read, whichever socket they came on.
            if (!queue_.empty()) {
                resp = std::move(queue_.front());
                queue_.pop_front();
            } else if (handler_) {
                // The handler runs on a copy and without the lock, so it can call back into the
                // server, be replaced meanwhile, or block without holding up other connections.
                auto h = handler_;
                lk.unlock();
                resp = h(req);
                lk.lock();
            } else {
                resp = ScriptedResponse::text(404, "no scripted response");
            }
        }
        cv_.notify_all();

        if (!pause(resp.delay_before_headers)) break;
        std::size_t total = 0;
        for (const auto& c : resp.chunks) total += c.data.size();
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                          (resp.reason.empty() ? std::string(net::status_reason(resp.status)) : resp.reason) + "\r\n";
        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
        switch (resp.framing) {
            case ScriptedResponse::Framing::ContentLength:
                out += "Content-Length: " + std::to_string(total) + "\r\n";
                break;
            case ScriptedResponse::Framing::Chunked: out += "Transfer-Encoding: chunked\r\n"; break;
            case ScriptedResponse::Framing::UntilClose:
                out += "Connection: close\r\n";
                // Leaving the loop closes the socket, which is what marks the end of this body.
                keep = false;
                break;
        }
        out += "\r\n";
        if (!send_all(fd, out)) break;
        bool ok = true;
        for (const auto& c : resp.chunks) {
            if (!pause(c.delay_before)) {
                ok = false;
                break;
            }
            // The size line is hexadecimal: a 26-byte piece goes out as "1a", CRLF, the bytes,
            // CRLF.
            std::string piece = resp.framing == ScriptedResponse::Framing::Chunked
                                    ? hex(c.data.size()) + "\r\n" + c.data + "\r\n"
                                    : c.data;
            // Its delay has already been served above, so an empty piece works as a pure stall.
            if (c.data.empty()) continue;  // an empty chunk would end the body
            if (!send_all(fd, piece)) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        if (resp.ending == ScriptedResponse::Ending::Reset) {
            // Lingering with a zero time-out makes close send RST and discard unsent data, instead
            // of the usual FIN.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        // Under chunked framing this skips the terminating zero chunk, so the client sees a body
        // cut short.
        if (resp.ending == ScriptedResponse::Ending::Close) break;
        if (resp.framing == ScriptedResponse::Framing::Chunked && !send_all(fd, "0\r\n\r\n")) break;
    }
    // The socket leaves the list and is closed under one lock; otherwise the destructor could shut
    // down a descriptor number already reused elsewhere.
    std::lock_guard lk(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

}  // namespace orvo::test
