#pragma once
// Text messages through the user's phone (KDE Connect): sending, the
// conversations, one conversation by the other party's number, and a search
// of their texts. Read results are lines of "|"-separated columns under a
// header line, after a line saying that someone else wrote them; a text's
// line breaks become spaces, so that no message can pass for another row.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/message_tool/sms_history.h"
#include "tools/tool.h"

namespace orvo::tools {

// Sends `text` to `phone` (a number or an address, as the phone knows it).
ToolResult send_phone_text(const std::string& phone, const std::string& text);
// The reading actions; none when KDE Connect is not there at all, so that
// the caller may read another history.
std::optional<ToolResult> read_phone_texts(SmsQuery query, const std::string& value, std::int64_t limit);

}  // namespace orvo::tools
