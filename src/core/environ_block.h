#pragma once
// The environment block the process started with: the "NAME=value" strings
// that exec copied onto the stack, which /proc/<pid>/environ shows. Taking a
// variable out of the environment (env::unset, env::withhold) only drops
// the pointer to its string; the text stays in the block, readable by any
// process of the same user, until it is overwritten.
#include <cstddef>
#include <span>
#include <string>

namespace orvo::core {

// Overwrites with NUL bytes, in place, every string of the block whose name
// is one of `names`, so /proc/self/environ no longer shows it; the block
// keeps its size and the other strings their places. Gives how many strings
// were wiped (0 when the block's bounds cannot be read). Only for variables
// no longer in the environment: nothing may still point at the text.
std::size_t wipe_from_initial_environment(std::span<const std::string> names);

}  // namespace orvo::core
