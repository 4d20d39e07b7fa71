#pragma once
// The realtime service's voices and the names the interface stores for
// agents, one table for the conversation set-up, the sample route and the
// interface.
#include <string_view>

namespace orvo::voice {

// "eve", "ara", "rex", "sal" or "leo" (exact).
bool is_vendor_voice(std::string_view id);

// The vendor id for an agent's stored voice: a vendor id as it is, the
// interface's names Aspen, Wren, Ridge, River and Summit as eve, ara, rex,
// sal and leo, anything else (empty included) "eve".
std::string_view vendor_voice_id(std::string_view stored);

}  // namespace orvo::voice
