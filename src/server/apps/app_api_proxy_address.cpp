/*
 * Sorts textual IP addresses into public, private and machine-local ones, and folds a host's
 * address list into one HostKind. Both address tests take the same path: strip brackets, try IPv4,
 * then IPv6, and send an IPv4-mapped address back through the IPv4 rules, so that the embedded
 * form gets the same verdict as the plain one. Text that parses as neither gets the stricter
 * answer, true. In classify_addresses one non-public address is enough to make the whole list
 * non-public.
 */
#include "server/apps/app_api_proxy_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>

namespace orvo::server::apps {

namespace {

bool private_v4(const unsigned char* a) {
    const unsigned b0 = a[0], b1 = a[1];
    return b0 == 0 || b0 == 10 || b0 == 127 || (b0 == 100 && (b1 & 0xc0) == 64) || (b0 == 169 && b1 == 254) ||
           (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) || (b0 == 192 && b1 == 0 && a[2] == 0) ||
           (b0 == 198 && (b1 & 0xfe) == 18) || b0 >= 224;
}

}  // namespace

bool is_private_address(std::string_view ip) {
    std::string text(ip);
    // inet_pton rejects the bracketed form "[::1]", so the brackets go first; "[]" is too short to
    // be stripped and ends as unparsable text.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return private_v4(v4);
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return true;
    static constexpr std::array<unsigned char, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, mapped.data(), mapped.size()) == 0) return private_v4(v6 + 12);
    static constexpr std::array<unsigned char, 12> zeros{};
    if (std::memcmp(v6, zeros.data(), zeros.size()) == 0) return true;  // ::, ::1 and the old IPv4-compatible form
    return (v6[0] & 0xfe) == 0xfc ||                    // unique local
           (v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80) ||  // link-local
           (v6[0] == 0xfe && (v6[1] & 0xc0) == 0xc0) ||  // site-local
           v6[0] == 0xff ||                             // multicast
           (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0d && v6[3] == 0xb8) ||  // documentation
           (v6[0] == 0x00 && v6[1] == 0x64 && v6[2] == 0xff && v6[3] == 0x9b);    // NAT64 (maps IPv4)
}

namespace {

// Narrower than private_v4: 10.x and 192.168.x are not local here, and only 127/8 depends on the
// flag.
bool local_v4(const unsigned char* a, bool loopback_reachable) {
    return a[0] == 0 || (a[0] == 127 && !loopback_reachable) || (a[0] == 169 && a[1] == 254);
}

}  // namespace

bool is_machine_local_address(std::string_view ip, bool loopback_reachable) {
    std::string text(ip);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return local_v4(v4, loopback_reachable);
    unsigned char v6[16];
    if (inet_pton(AF_INET6, text.c_str(), v6) != 1) return true;
    static constexpr std::array<unsigned char, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, mapped.data(), mapped.size()) == 0) return local_v4(v6 + 12, loopback_reachable);
    // ::, ::1 and the old IPv4-compatible form.
    static constexpr std::array<unsigned char, 12> zeros{};
    // ::1 is told from the other zero-prefixed forms by its last four bytes, 0, 0, 0, 1, and is
    // the only one the flag lets off.
    if (std::memcmp(v6, zeros.data(), zeros.size()) == 0)
        return !(loopback_reachable && v6[12] == 0 && v6[13] == 0 && v6[14] == 0 && v6[15] == 1);
    // This address is outside fe80::/10, so the link-local test below would miss it; all sixteen
    // bytes are compared, and its neighbours stay merely private.
    static constexpr std::array<unsigned char, 16> ec2_metadata = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0,
                                                                   0,    0,    0,    0,    0, 0, 0x02, 0x54};
    if (std::memcmp(v6, ec2_metadata.data(), ec2_metadata.size()) == 0) return true;
    return v6[0] == 0xfe && (v6[1] & 0xc0) == 0x80;  // link-local
}

HostKind classify_addresses(const std::vector<std::string>& addresses, std::uint16_t port, std::uint16_t server_port,
                            bool loopback_reachable) {
    // An empty list starts both flags as true, so a host without addresses is never public: it
    // becomes server_itself on the server's port and machine_local on others.
    bool any_private = addresses.empty();
    bool any_local = addresses.empty();
    for (const auto& a : addresses) {
        any_private = any_private || is_private_address(a);
        any_local = any_local || is_machine_local_address(a, loopback_reachable);
    }
    if (!any_private) return HostKind::public_host;
    if (port == server_port) return HostKind::server_itself;
    return any_local ? HostKind::machine_local : HostKind::private_host;
}

}  // namespace orvo::server::apps
