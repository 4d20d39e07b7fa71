#pragma once
// The host's reader of guest daemon lines. Each line is one compact JSON
// text: a reply {"id":N,"result":...} or {"id":N,"error":"..."}, or a
// notification {"method":"...","params":{...}} whose params carry the
// members of VmEvent.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_value.h"
#include "vm/line_splitter.h"
#include "vm/vm_records.h"

namespace orvo::vm {

struct RpcReply {
    bool success = false;
    core::OptionalJson result;
    std::optional<std::string> error;
};

struct GuestReply {
    std::uint64_t id = 0;
    RpcReply reply;
};

using GuestMessage = std::variant<GuestReply, VmEvent>;

// MessageTooLarge for a line over kMaxGuestLine; ProtocolError for anything
// that is not one of the two shapes (the text says what was wrong).
std::expected<GuestMessage, VmError> parse_guest_line(std::string_view line);

// The request id a malformed line still names (a JSON object with a
// non-negative integer "id" and no "method", read leniently), so that its
// request can fail at once rather than wait for its time-out.
std::optional<std::uint64_t> reply_id_of(std::string_view line);

}  // namespace orvo::vm
