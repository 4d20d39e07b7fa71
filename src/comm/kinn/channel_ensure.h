#pragma once
// Finding a Kinn channel by name, creating it when the bot sees none with
// that slug.
//
//   auto id = comm::ensure_kinn_channel(*client, "Daily Briefing", std::nullopt);
#include <optional>
#include <string>
#include <string_view>

#include "comm/cloud/kinn_api.h"

namespace orvo::comm {

// The id of the first channel the bot sees whose name has the slug of
// `name` (one GET). Otherwise the channel is created under `name` as given
// in the first of the bot's Kinns and read back from a second listing (four
// requests). Texts besides the calls' own: "channel name must contain a
// letter or digit" (nothing sent), "no kinn available to create a channel
// in" (nothing created), "channel created but not found in listing".
CloudCall<std::string> ensure_kinn_channel(const CloudClient& client, std::string_view name,
                                           std::optional<std::string_view> description);

}  // namespace orvo::comm
