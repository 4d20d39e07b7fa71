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

// Loopback, unspecified and link-local addresses (169.254/16 and fe80::/10,
// where cloud metadata services answer, and fd00:ec2::254), IPv4-mapped
// ones included; text that is no address counts too. With `loopback_reachable`
// (tests whose peers listen on loopback) 127/8 and ::1 are left out.
bool is_machine_local_address(std::string_view ip, bool loopback_reachable = false);

// The most guarded kind among `addresses` for a connection to `port`: this
// server when one is not public and the port is the server's, this machine
// or its link when one is machine-local, private when one is not public,
// else public.
HostKind classify_addresses(const std::vector<std::string>& addresses, std::uint16_t port, std::uint16_t server_port,
                            bool loopback_reachable = false);

}  // namespace orvo::server::apps
