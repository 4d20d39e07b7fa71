#pragma once
// What a resolved address is to the app HTTP proxy: a public one, one of
// this machine or its private networks, or this server itself.
#include <cstdint>
#include <string_view>
#include <vector>
#include <string>

#include "server/apps/app_gate.h"

namespace orvo::server::apps {

// Loopback, unspecified, private (RFC 1918, 100.64/10, fc00::/7),
// link-local, multicast and reserved addresses, IPv4-mapped ones included;
// text that is no address counts as private too.
bool is_private_address(std::string_view ip);

// The most guarded kind among `addresses` for a connection to `port`: this
// server when one is not public and the port is the server's, private when
// one is not public, else public.
HostKind classify_addresses(const std::vector<std::string>& addresses, std::uint16_t port, std::uint16_t server_port);

}  // namespace orvo::server::apps
