#pragma once
// Runs the hooks of one hook point, one at a time in priority order, each
// bounded by the registry's dispatch time-out (500 ms). A hook that fails
// or times out never fails the caller: it is counted against the hook, and a
// filter's payload stays what it was before that hook. A hook that times out
// is abandoned where it stands; the caller does not wait for it.
#include <string>
#include <string_view>

#include "qapp/hooks/hook_registry.h"

namespace orvo::qapp {

// Every enabled action hook of the point gets the same payload. Returns
// when each has finished, failed or timed out.
void dispatch_action(const HookRegistryHandle& registry, std::string_view hook, std::string payload);

// The enabled filter hooks of the point in turn, each given what the one
// before left; a hook answering handled ends the chain. With no filter the
// payload comes back unchanged, handled false.
FilterOutcome dispatch_filter(const HookRegistryHandle& registry, std::string_view hook, std::string payload);

}  // namespace orvo::qapp
