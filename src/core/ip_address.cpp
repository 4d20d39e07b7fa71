/*
 * Decides whether an IP address counts as public and keeps a process-wide list of the program's
 * own listening endpoints. Text and socket addresses both end in v4_public or v6_public, which
 * work on bytes in network order. For the listeners, endpoint_of turns either family into 16 bytes
 * and a port, so that registering, removing and matching compare one form. The list is shared by
 * those three functions and touched under its mutex.
 */
#include "core/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvo::core {

namespace {

bool v4_public(const unsigned char* a) {
    const unsigned b0 = a[0], b1 = a[1], b2 = a[2];
    if (b0 == 0 || b0 == 10 || b0 == 127) return false;
    if (b0 == 100 && (b1 & 0xC0) == 64) return false;  // 100.64.0.0/10
    if (b0 == 169 && b1 == 254) return false;
    if (b0 == 172 && (b1 & 0xF0) == 16) return false;
    if (b0 == 192 && b1 == 0 && b2 == 0) return false;
    if (b0 == 192 && b1 == 168) return false;
    if (b0 >= 240) return false;
    return true;
}

constexpr unsigned char kZero[16] = {};

bool v4_mapped(const unsigned char* b) { return std::memcmp(b, kZero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF; }

bool v6_public(const unsigned char* b) {
    if (std::memcmp(b, kZero, 16) == 0) return false;                  // ::
    if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1) return false;    // ::1
    if ((b[0] & 0xFE) == 0xFC) return false;                           // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;           // fe80::/10
    if (b[0] == 0xFF) return false;                                    // ff00::/8
    if (v4_mapped(b)) return v4_public(b + 12);
    return true;
}

// An address and port in one comparable form: IPv4 (mapped forms too) as
// the last four of 16 bytes behind the mapped prefix.
struct Endpoint {
    std::array<unsigned char, 16> bytes{};
    std::uint16_t port = 0;
    bool ok = false;
};

Endpoint endpoint_of(const sockaddr* addr) {
    Endpoint e;
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        e.bytes[10] = e.bytes[11] = 0xFF;
        std::memcpy(e.bytes.data() + 12, &in->sin_addr, 4);
        e.port = ntohs(in->sin_port);
        e.ok = true;
    } else if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        std::memcpy(e.bytes.data(), in6->sin6_addr.s6_addr, 16);
        e.port = ntohs(in6->sin6_port);
        e.ok = true;
    }
    return e;
}

// The "any" address has two byte forms here: all zeros for IPv6, and four zeros behind the mapped
// prefix for IPv4.
bool is_wildcard(const std::array<unsigned char, 16>& b) {
    static constexpr std::array<unsigned char, 16> mapped_any = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    return std::memcmp(b.data(), kZero, 16) == 0 || b == mapped_any;
}

struct OwnListeners {
    std::mutex mu;
    std::vector<Endpoint> list;
};

OwnListeners& own_listeners() {
    // Built on the first call, which C++ makes safe across threads, so registering does not depend
    // on the order of static initialisation.
    static OwnListeners l;
    return l;
}

}  // namespace

bool is_public_address(std::string_view ip_text) {
    std::string text(ip_text);
    // The first and last characters must differ here, so the text has at least two and the length
    // cannot wrap below zero.
    if (!text.empty() && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char buf[16];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return v4_public(buf);
    if (::inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
    return v6_public(buf);
}

bool is_public_socket_address(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        return v4_public(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr));
    }
    if (addr->sa_family == AF_INET6) return v6_public(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr);
    return false;
}

std::string socket_address_text(const sockaddr* addr) {
    // Zero-filled, so a family that neither branch handles gives an empty text.
    char buf[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
    } else if (addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

void register_own_listener(const sockaddr* addr) {
    const Endpoint e = endpoint_of(addr);
    if (!e.ok) return;
    auto& l = own_listeners();
    std::lock_guard lk(l.mu);
    l.list.push_back(e);
}

void unregister_own_listener(const sockaddr* addr) {
    const Endpoint e = endpoint_of(addr);
    auto& l = own_listeners();
    std::lock_guard lk(l.mu);
    // Removes one match only: an endpoint registered twice stays listed until it is removed twice.
    for (auto it = l.list.begin(); it != l.list.end(); ++it) {
        if (it->port == e.port && it->bytes == e.bytes) {
            l.list.erase(it);
            return;
        }
    }
}

bool is_own_listener(const sockaddr* addr) {
    const Endpoint e = endpoint_of(addr);
    if (!e.ok) return false;
    auto& l = own_listeners();
    std::lock_guard lk(l.mu);
    for (const auto& own : l.list) {
        // A wildcard target is this host itself.
        if (own.port == e.port && (own.bytes == e.bytes || is_wildcard(own.bytes) || is_wildcard(e.bytes)))
            return true;
    }
    return false;
}

}  // namespace orvo::core
