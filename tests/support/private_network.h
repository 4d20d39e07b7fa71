#pragma once
// Tests that need an address the program's fetch rules count as public run
// their body in a private network namespace (unshare -rnm: a user, network
// and mount namespace): the outer test starts this very test program again
// inside one, where a documentation-range address on the loopback stands
// for the internet and a bind-mounted hosts file names it. Nothing leaves
// the namespace.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::test {

// True in the copy of the test program that runs inside the namespace.
bool inside_private_network();

// Why no namespace can be made here, or nothing when one can.
std::optional<std::string> private_network_unavailable();

struct PrivateNetworkRun {
    bool passed = false;  // the inner test ran and passed
    std::string output;   // what it printed (the tail when long)
};

// Runs the current test again inside a fresh namespace and waits for it.
PrivateNetworkRun run_current_test_in_private_network();

// Inside the namespace: brings the loopback up with `address` on it and
// bind-mounts a hosts file (written below `dir`) that names 127.0.0.1
// "localhost" and each (address, name) of `names`.
std::expected<void, std::string> make_local_public_address(const std::string& address,
                                                          const std::vector<std::pair<std::string, std::string>>& names,
                                                          const std::string& dir);

}  // namespace orvo::test
