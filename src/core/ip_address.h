#pragma once
// Which addresses a connection made on someone else's behalf may reach:
// the one test shared by the web tool's fetches and the sandbox's
// filtering proxies, and the register of this program's own listeners,
// which no such connection may reach at all.
#include <string>
#include <string_view>

struct sockaddr;

namespace orvo::core {

// False for loopback, private, carrier-grade NAT, link-local, "this
// network", 192.0.0.0/24 and 240.0.0.0/4 IPv4 addresses, for ::, ::1,
// fc00::/7, fe80::/10 and ff00::/8, and for IPv4-mapped IPv6 forms of the
// refused IPv4 ranges; also false for a text that is no IP address. A
// bracketed IPv6 text ("[::1]") is read without its brackets.
bool is_public_address(std::string_view ip_text);

// The same test on a resolved IPv4 or IPv6 socket address; false for any
// other family.
bool is_public_socket_address(const sockaddr* addr);

// The numeric text of an IPv4 or IPv6 socket address; "" for other families.
std::string socket_address_text(const sockaddr* addr);

// This program's listening sockets, by bound address and port. A listener
// is registered once it listens and removed when it closes.
void register_own_listener(const sockaddr* addr);
void unregister_own_listener(const sockaddr* addr);

// True when a connection to `addr` would reach one of the registered
// listeners: the same port, and the listener's address equal to `addr`
// (IPv4-mapped forms read as IPv4) or a wildcard address.
bool is_own_listener(const sockaddr* addr);

}  // namespace orvo::core
