#pragma once
// Tests that need an address the program's fetch rules count as public run
// their body in a private network namespace (unshare -rnm: a user, network
// and mount namespace): the outer test starts this very test program again
// inside one, where a documentation-range address on the loopback stands
// for the internet and a bind-mounted hosts file names it. Nothing leaves
// the namespace.
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::test {

// The body of a test that needs the namespace: in the copy of the test
// program started inside one it runs `body`; outside it skips the test with
// the reason where no namespace can be made, else starts the copy for the
// current test, waits for it and fails with its output unless it passed.
void test_in_private_network(const std::function<void()>& body);

// Inside the namespace: brings the loopback up with `address` on it and
// bind-mounts a hosts file (written below `dir`) that names 127.0.0.1
// "localhost" and each (address, name) of `names`.
std::expected<void, std::string> make_local_public_address(const std::string& address,
                                                          const std::vector<std::pair<std::string, std::string>>& names,
                                                          const std::string& dir);

}  // namespace orvo::test
