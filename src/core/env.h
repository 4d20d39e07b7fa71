#pragma once
// The process environment, behind one lock. All Orvo code reads and changes
// environment variables through these functions, never through getenv,
// setenv or environ directly.
//
// The lock orders our own calls only. Libraries (the C library's time-zone
// and locale code, libcurl, OpenSSL) read the environment without it, so a
// change made while other threads run can race with them and is undefined
// behaviour in C. Hence set and unset are for start-up, before any other
// thread exists (the runtime, the logger's workers, the window shell); later
// code passes values explicitly, or gives a child process its own
// environment instead.
#include <expected>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orvo::core::env {

// The value of `name`, or none when it is unset (a variable set to the empty
// text gives the empty text). Names that cannot exist (empty, or holding "="
// or NUL) give none.
std::optional<std::string> get(std::string_view name);

// The value of `name`, or `fallback` when it is unset.
std::string get_or(std::string_view name, std::string_view fallback);

// Sets `name` to `value`, replacing any value. Only safe before other threads
// start (see above). Fails with EINVAL for a name that is empty or holds "="
// or NUL, or a value that holds NUL.
std::expected<void, std::error_code> set(std::string_view name, std::string_view value);

// Removes `name`; removing a variable that is not set succeeds. Only safe
// before other threads start (see above). Fails with EINVAL for an invalid
// name.
std::expected<void, std::error_code> unset(std::string_view name);

// Gives `name` the value `value` will hold, for these functions and so for
// our children, without touching the process environment: safe while other
// threads run (libraries that read the environment themselves keep the old
// value). Until it is ready, get, snapshot and entries wait for it; none
// leaves the variable as it was. A later set or unset of the name wins.
// `known` is the part of the value known now: what the variable holds until
// `value` is ready, for the readers that must not wait (get_known). A ready
// value that is not none begins with `known` and only adds to its end.
void set_deferred(std::string_view name, std::shared_future<std::optional<std::string>> value, std::string known);
// The value as far as it is known now, never waiting: a deferred value once
// it is ready, before that the known part given with it; otherwise as get().
std::optional<std::string> get_known(std::string_view name);
// True while a deferred value of `name` is not ready.
bool pending(std::string_view name);
// Every variable, by name. Entries without "=" or without a name are left
// out.
std::map<std::string, std::string> snapshot();
// The same as far as it is known now, never waiting: a deferred value that
// is not ready is its known part (get_known).
std::map<std::string, std::string> snapshot_known();

// Every variable as (name, value), in the order the environment lists them;
// the first entry of a name only, as get() finds it.
std::vector<std::pair<std::string, std::string>> entries();

// Takes the variables `names` out of the process environment and keeps
// their values here: get() and get_or() still give them to the code that
// reads them by name, while snapshot(), snapshot_known() and entries() -
// what children's environments are made from - no longer list them. A
// later set or unset of a name ends its withholding. Only safe before other
// threads start (see above). Gives the names that were set.
std::vector<std::string> withhold(std::span<const std::string_view> names);

}  // namespace orvo::core::env
