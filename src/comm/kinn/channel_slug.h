#pragma once
// The slug that names a Kinn channel: two names with the same slug are the
// same channel.
//
//   channel_slug(" Daily   Briefing! ") == "daily-briefing"
#include <expected>
#include <string>
#include <string_view>

namespace orvo::comm {

// Unicode white space trimmed at both ends, lower-cased (the few non-ASCII
// letters whose lower case holds an ASCII letter keep it: 'İ' gives "i",
// the Kelvin sign "k"), each space a '-', only ASCII letters, digits and
// '-' kept, runs of '-' made one, '-' stripped at both ends, at most 80
// characters.
std::string channel_slug(std::string_view name);

// The slug of a channel to find or create: "channel name must contain a
// letter or digit" when it is empty (such a name would match any other
// name without letters or digits).
std::expected<std::string, std::string> channel_slug_to_ensure(std::string_view name);

}  // namespace orvo::comm
